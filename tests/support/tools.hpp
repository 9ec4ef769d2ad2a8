// Runs the independent command-line tools the tests check our files with
// (unzip, zipinfo, bzip2, zstd, ...), from an argument vector, no shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The tool's standard output; empty when it can't be started.
std::string tool_output(const std::vector<std::string>& argv,
                        const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Makes a self-signed certificate for 127.0.0.1 (valid one day) and its key,
// for the tests' HTTPS stand-ins; throws when openssl fails.
void make_test_certificate(const std::filesystem::path& cert, const std::filesystem::path& key);

// ExifTool's "-G1 -s" lines as "Group:Tag" and "Tag" (the first seen) to
// the value printed.
std::map<std::string, std::string> parse_tags(const std::string& text);

// zlib's CRC-32 of the bytes.
uint32_t crc_of(const std::string& s);

}  // namespace testing_support

// ExifTool release fixtures for tests: gzip-compressed tar archives made in
// memory, the distribution built from Debian's ExifTool, and a release
// index on a local HTTPS server that serves one archive.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/https_server.hpp"

namespace testing_support {

struct Entry {
    std::string name;
    char type = 'f';  // f file, d folder, l symbolic link, h hard link
    std::string data;
    std::optional<unsigned> mode;  // else 0755 for a folder, 0644 for the rest
    std::string link;
};

std::string tar_gz(const std::vector<Entry>& entries);
// "Image-ExifTool-12.57/" with "exiftool" and "lib/Image/ExifTool*" from
// /usr/bin/exiftool and /usr/share/perl5; built once per process.
const std::string& real_distribution();
std::string sha256(const std::string& data);

inline constexpr const char* kReleasePath = "/v1/release/Image-ExifTool";
inline constexpr const char* kArchivePath = "/authors/id/E/EX/EXIFTOOL/Image-ExifTool-12.57.tar.gz";

// Serves the release record at kReleasePath and the archive at kArchivePath.
class ReleaseIndex {
public:
    explicit ReleaseIndex(const std::filesystem::path& dir, std::string archive = real_distribution());
    nlohmann::json& record() { return record_; }
    HttpsServer& server() { return server_; }
    int release_status = 200;
    // Paths answered with "302 Found" and this Location.
    std::map<std::string, std::string> redirects;

private:
    HttpsServer::Response answer(const HttpsServer::Request& r);
    std::mutex mu_;
    std::string archive_;
    nlohmann::json record_;
    HttpsServer server_;
};

}  // namespace testing_support

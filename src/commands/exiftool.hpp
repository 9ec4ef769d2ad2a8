// Finding, installing and running ExifTool.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "util/process.hpp"
#include "util/result.hpp"

namespace commands::exiftool {

// Where the lookup looks; filled from the application handle and the
// environment, or by tests.
struct Locations {
    std::optional<std::filesystem::path> resource_dir;  // bundled copy: <dir>/bin/exiftool
    std::optional<std::filesystem::path> data_dir;      // install folder: <dir>/bin
    std::string path_value;                              // PATH
    std::string api_base;                                // release index: $KELVRA_CPAN_API or the public one
    std::string ca_file;                                 // $KELVRA_CA_FILE: extra trust for HTTPS (tests)
};

Locations locations(const shell::AppHandle& app);

// The ExifTool to run: the bundled copy, else one on PATH, else a copy
// downloaded into the per-application data folder (on every call that gets
// that far). The path is absolute.
util::Result<std::filesystem::path> ensure_exiftool(const shell::AppHandle& app);
util::Result<std::filesystem::path> ensure_exiftool(const Locations& where);
// The same as text, as the commands and the metadata writer report it.
util::Result<std::string> ensure_exiftool_impl(const shell::AppHandle& app);

// The version that `exe -ver` prints (through a running ExifTool, within the
// time limit of a read), or why there is none.
util::Result<std::string> exiftool_version(const std::filesystem::path& exe);

// Downloads the release named by the index, checks its SHA-256, unpacks it
// into <data_dir>/bin and returns <data_dir>/bin/exiftool. Installs are
// serialised across threads and processes.
util::Result<std::filesystem::path> install_exiftool(const std::filesystem::path& data_dir,
                                                     const std::string& api_base, const std::string& ca_file);

// Copies a folder tree (files with their permission bits, links followed).
util::Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// One ExifTool run: the program, our configuration ("-config", see
// config_file), the arguments as they are, standard input from /dev/null,
// both outputs captured, in the program's own folder. Past `timeout`, when
// one is given, it is interrupted and then killed. Kept running in batch
// mode or not, every ExifTool is ended by end_all_batched.
util::Result<util::process::Output> run_exiftool(const std::filesystem::path& exe,
                                                 const std::vector<std::string>& args,
                                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// True for the URL forms a download may use: https, or http to a loopback host.
bool allowed_url(const std::string& url);

}  // namespace commands::exiftool

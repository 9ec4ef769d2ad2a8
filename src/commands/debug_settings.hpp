// The settings screen's diagnostics: the debug-logging switch, the log
// viewer, clearing the logs and the debug report.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/debug.hpp"
#include "util/result.hpp"

namespace commands::debug {

// The switch lives in the data folder, so that it survives a restart:
// "debug_logging.json", {"enabled": true}. A missing or unreadable file is
// off.
inline constexpr const char* kSwitchFile = "debug_logging.json";
bool read_debug_switch(const std::filesystem::path& data_dir);
// Written through a work file, flushed, renamed, the folder flushed.
util::Status write_debug_switch(const std::filesystem::path& data_dir, bool on);

// What the log viewer shows: at most the last 1 MiB of the log.
inline constexpr size_t kLogViewBytes = 1024 * 1024;
// What a debug report carries of the log.
inline constexpr size_t kReportLogBytes = 256 * 1024;

// The end of a file: all of it when it holds at most `max_bytes`, else the
// lines that start within its last `max_bytes` (a first line cut by the
// bound is left out). Bytes that are not UTF-8 become U+FFFD. A missing file
// is empty; a file that is not a regular one is refused.
util::Result<std::string> read_log_tail(const std::filesystem::path& file, size_t max_bytes);

// A log file name of some run: "kelvra-helper-YYYYMMDD_HHMMSS.log".
bool is_run_log_name(std::string_view name);

// Removes the logs of earlier runs in the folder of `log`'s file (regular
// files named as run logs), then empties this run's log and writes the
// message as its first entry. Nothing else in the folder is touched. The
// caller holds the log's lock.
util::Status clear_logs(const DebugLogger& log, const std::string& message);

// Replaces every e-mail address in `text` by "[e-mail address]" and every
// occurrence of the given secrets (ASCII case ignored) by "[removed]".
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace commands::debug

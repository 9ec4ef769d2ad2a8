// The run's debug log: one file per run, one line per entry, each entry also
// echoed on standard output (errors once more on standard error). The file
// stays open across entries (see LogFile).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "commands/debug_log_file.hpp"
#include "shell/app.hpp"
#include "shell/state.hpp"
#include "util/result.hpp"

namespace commands::debug {

class DebugLogger {
public:
    // Creates the log folder and this run's file with its header.
    static util::Result<DebugLogger> create();

    // One entry "[time] [level] message"; never fails.
    void write_log(const std::string& level, const std::string& message) const;
    // An "ERROR" entry, then "[ERROR] {}" on standard error.
    void log_error(const std::string& message) const;

    // The debug-logging switch of the settings screen. While it is on the
    // log also takes the detail lines written through write_detail.
    bool detail() const { return detail_; }
    void set_detail(bool on) { detail_ = on; }
    // A "DEBUG" entry written only while the switch is on.
    void write_detail(const std::string& message) const {
        if (detail_) write_log("DEBUG", message);
    }

    // Empties this run's file and writes one "INFO" entry with the message
    // as its first line. Fails with the system's text.
    util::Status restart(const std::string& message) const;

    const std::filesystem::path& path() const { return file_.path(); }

private:
    explicit DebugLogger(LogFile f) : file_(std::move(f)) {}
    LogFile file_;
    bool detail_ = false;
};

using SharedLog = shell::PoisonMutex<DebugLogger>;

// "Kelvra/Logs" under $HOME, else $USERPROFILE, else /tmp.
std::filesystem::path log_folder();

// Duration text of PERF entries: "0ns", "250ms", "1.5s", "812µs".
std::string format_duration(std::chrono::nanoseconds d);

// The detail line of one command the dispatcher ran, written while the
// debug-logging switch is on: its name, how long it ran, and its failure.
void trace_command(const shell::AppHandle& app, const std::string& name, std::chrono::nanoseconds elapsed,
                   const std::string* failure);

// Writes one INFO entry with a prefix through the shared log, skipping it
// when no log is registered or its lock is poisoned.
void log_with_prefix(const shell::AppHandle& app, const std::string& prefix, const std::string& message);

}  // namespace commands::debug

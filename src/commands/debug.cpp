/*
 * Writes the run's log entries to a file and to standard output, and registers the commands
 * through which the page adds its own. create() makes the logger, and write_log is the one place
 * where an entry is formatted, so the other writers pass through it. The logger is shared behind a
 * PoisonMutex, locked for one entry at a time. Commands answer with an error when the log can't be
 * had, while trace_command and log_with_prefix quietly skip their entry.
 */
#include "commands/debug.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "util/control_text.hpp"
#include "util/os_error.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace commands::debug {

namespace fs = std::filesystem;

// Only builds the path; create() makes the folder.
fs::path log_folder() {
    const char* base = util::text_env("HOME");
    if (!base) base = util::text_env("USERPROFILE");
    if (!base) base = "/tmp";
    return fs::path(base) / "Kelvra" / "Logs";
}

// Succeeds only once the header has been appended, so a full or unwritable disk shows here and not
// at the first entry. A folder that already exists is no error to create_directories.
util::Result<DebugLogger> DebugLogger::create() {
    const fs::path folder = log_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return util::err(util::os_error_text(ec));
    const fs::path file = folder / ("kelvra-helper-" + util::time::local("%Y%m%d_%H%M%S") + ".log");
    auto log = LogFile::create(file);
    if (!log) return std::move(log).take_error();
    std::string header = "=== Kelvra Lightroom Plugin Debug Log ===\n";
    header += "Started: " + util::time::local("%Y-%m-%d %H:%M:%S") + "\n";
    header += std::string(48, '=') + "\n\n";
    if (auto st = log->append(header); !st) return std::move(st).take_error();
    return DebugLogger(std::move(log).value());
}

void DebugLogger::write_log(const std::string& level, const std::string& message) const {
    // A message is one line whatever it holds: a file name with a line break
    // in it can't write lines of its own into the log (or onto standard
    // output, which the bridge's replies share).
    const std::string line = "[" + util::time::local("%Y-%m-%d %H:%M:%S%.3f") + "] [" + level + "] " +
                             util::escape_controls(message) + "\n";
    // The whole line goes out in one call and is flushed at once, since standard output is usually
    // block-buffered when it is a pipe and the reader would otherwise see entries late.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    (void)file_.append(line);  // an entry the disk refused is still on standard output
}

// The message is escaped again for standard error because write_log escapes only its own copy.
// This second line carries no time stamp.
void DebugLogger::log_error(const std::string& message) const {
    write_log("ERROR", message);
    const std::string line = "[ERROR] " + util::escape_controls(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

util::Status DebugLogger::restart(const std::string& message) const {
    // If the file can't be emptied, the old entries stay and the new one is not written. The
    // header from create() is not put back after a successful truncate.
    if (auto st = file_.truncate(); !st) return st;
    write_log("INFO", message);
    return {};
}

// Picks the largest unit of which there is at least one whole and cuts nothing off: 999,999,999 ns
// stays "999.999999ms" and is not rounded to a second. A negative duration counts as zero.
std::string format_duration(std::chrono::nanoseconds d) {
    const int64_t ns = d.count() < 0 ? 0 : d.count();
    auto with_fraction = [](int64_t whole, int64_t rest, int digits, const char* unit) {
        std::string out = std::to_string(whole);
        if (rest != 0) {
            // Padding to the unit's full width keeps the leading zeros: 1,050,000,000 ns leaves a
            // rest of 50,000,000, which becomes "050000000", is trimmed to "05" and gives "1.05s".
            // Without the padding it would read "1.5s".
            std::string frac = fmt::format("{:0{}d}", rest, digits);
            while (!frac.empty() && frac.back() == '0') frac.pop_back();
            out += "." + frac;
        }
        return out + unit;
    };
    if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "\u00b5s");
    return std::to_string(ns) + "ns";
}

// A null failure means the command succeeded. The name test is for a prefix, so get_debug_log_path
// is still traced. This takes the log's lock itself, so the caller must not be holding it.
void trace_command(const shell::AppHandle& app, const std::string& name, std::chrono::nanoseconds elapsed,
                   const std::string* failure) {
    // The debug-log commands' own entries are their trace.
    if (name.rfind("debug_log", 0) == 0) return;
    auto* log = app.try_state<SharedLog>();
    if (!log) return;
    auto g = log->lock();
    // The switch is read under the lock, so it can't change between this test and the entry.
    if (!g || !(*g)->detail()) return;
    if (failure) {
        (*g)->write_detail("Command " + name + " failed after " + format_duration(elapsed) + ": " + *failure);
    } else {
        (*g)->write_detail("Command " + name + " answered in " + format_duration(elapsed));
    }
}

void log_with_prefix(const shell::AppHandle& app, const std::string& prefix, const std::string& message) {
    auto* log = app.try_state<SharedLog>();
    if (!log) return;
    auto g = log->lock();
    if (!g) return;
    (*g)->write_log("INFO", prefix + message);
}

}  // namespace commands::debug

namespace commands {

namespace {

// Runs `fn` with the locked shared log, or fails with the poisoned-lock text.
template <class F>
Reply with_log(const shell::AppHandle& app, F&& fn) {
    // A log that was never registered is answered with the same text as a poisoned one. fn runs
    // while the lock is held, so entries from different threads don't mix, and fn must not lock
    // the log again.
    auto* log = app.try_state<debug::SharedLog>();
    if (!log) return util::err(shell::kPoisoned);
    auto g = log->lock_or_error();
    if (!g) return util::err(g.error());
    return fn(**g);
}

}  // namespace

// Each handler reads its arguments before it takes the lock. The inner lambdas may capture them by
// reference because with_log runs the lambda before it returns. A null reply means the entry was
// handed to the log, not that the disk took it.
void register_debug(CommandTable& t) {
    using debug::DebugLogger;
    t.add("debug_log", Lane::log, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto message = a.get<std::string>("message");
        return with_log(app, [&](const DebugLogger& l) -> Reply {
            l.write_log("DEBUG", message);
            return Json(nullptr);
        });
    });
    t.add("debug_log_info", Lane::log, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto component = a.get<std::string>("component");
        const auto info = a.get<std::string>("info");
        return with_log(app, [&](const DebugLogger& l) -> Reply {
            l.write_log("INFO", "[" + component + "] " + info);
            return Json(nullptr);
        });
    });
    // The level stays INFO and the mark is part of the message, so a search for warnings has to
    // look for "[INFO] [WARNING]".
    t.add("debug_log_warning", Lane::log, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto warning = a.get<std::string>("warning");
        return with_log(app, [&](const DebugLogger& l) -> Reply {
            l.write_log("INFO", "[WARNING] " + warning);
            return Json(nullptr);
        });
    });
    t.add("debug_log_error", Lane::log, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto component = a.get<std::string>("component");
        const auto error = a.get<std::string>("error");
        return with_log(app, [&](const DebugLogger& l) -> Reply {
            l.log_error("[" + component + "] " + error);
            return Json(nullptr);
        });
    });
    t.add("debug_log_performance", Lane::log, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto operation = a.get<std::string>("operation");
        const auto ms = a.get<uint64_t>("durationMs");
        return with_log(app, [&](const DebugLogger& l) -> Reply {
            // Whole milliseconds: saturate rather than overflow the nanosecond count.
            const uint64_t cap = static_cast<uint64_t>(INT64_MAX) / 1'000'000;
            // The cap is 9,223,372,036,854 ms, whose product with 1,000,000 still fits in int64_t.
            // An ordinary 1500 ms becomes 1,500,000,000 ns and is logged as "1.5s".
            const auto ns = std::chrono::nanoseconds(static_cast<int64_t>(std::min(ms, cap)) * 1'000'000);
            l.write_log("PERF", operation + " (" + debug::format_duration(ns) + ")");
            return Json(nullptr);
        });
    });
    t.add("get_debug_log_path", Lane::log, [](const Args&, const shell::AppHandle& app) -> Reply {
        return with_log(app, [&](const DebugLogger& l) -> Reply { return Json(l.path().string()); });
    });
}

}  // namespace commands

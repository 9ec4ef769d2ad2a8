/*
 * Backs the settings screen's debug switch, log viewer, log clearing and report. The switch is a
 * small JSON file in the data folder, and the logger held in the application state carries a copy
 * that the commands bring into line with the file. The logger is used under its lock, while log
 * text is read from disk by path after the lock is let go. The report gathers facts from storage,
 * account, tools and cache into one text, strips addresses and secrets from the whole of it, and
 * then writes it beside the log.
 */
#include "commands/debug_settings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "commands/account.hpp"
#include "commands/exiftool.hpp"
#include "commands/families.hpp"
#include "commands/previews.hpp"
#include "shell/context.hpp"
#include "storage/storage.hpp"
#include "util/file_io.hpp"
#include "util/json_reader.hpp"
#include "util/os_error.hpp"
#include "util/process.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"
#include "util/work_file.hpp"

namespace commands::debug {

namespace fs = std::filesystem;

// Every failure on the way counts as off, so a caller cannot tell a missing file from a broken
// one. The value must be a JSON boolean: {"enabled": 1} and {"enabled": "true"} both read as off.
bool read_debug_switch(const fs::path& data_dir) {
    auto text = util::file_io::read_regular_file(data_dir / kSwitchFile, 64 * 1024);
    if (!text) return false;
    auto v = util::json::parse(*text);
    if (!v || !v->is_object()) return false;
    auto it = v->find("enabled");
    return it != v->end() && it->is_boolean() && it->get<bool>();
}

util::Status write_debug_switch(const fs::path& data_dir, bool on) {
    // The data folder may not exist yet. `ec` is not looked at: the result of the write below is
    // what the caller gets.
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    util::work_file::ReplaceOptions options;
    options.durable = true;
    return util::work_file::replace_file(data_dir / kSwitchFile,
                                         std::string("{\n  \"enabled\": ") + (on ? "true" : "false") + "\n}", options);
}

util::Result<std::string> read_log_tail(const fs::path& file, size_t max_bytes) {
    // Not blocking: something else at the log's name (a FIFO) must not hang us.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // No log yet is an empty log, not an error for the viewer to show.
        if (errno == ENOENT) return std::string();
        return util::err(util::os_error_text(errno));
    }
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return util::err(util::os_error_text(errno));
    // The check is made on the open descriptor, not on the name, so it holds for the very file
    // that is read below.
    if (!S_ISREG(st.st_mode)) return util::err(util::os_error_text(EINVAL));
    const auto size = static_cast<uint64_t>(st.st_size);
    // One byte before the window tells whether it starts at a line.
    const uint64_t start = size > max_bytes ? size - max_bytes - 1 : 0;
    // The buffer is fixed by the size seen above, so lines appended during the read are left for
    // the next call. With 100 bytes and a bound of 10, `start` is 89 and 11 bytes are read, 89 to
    // 99.
    std::string data(static_cast<size_t>(size - start), '\0');
    size_t got = 0;
    // `pread` may return less than asked, so each round goes on at `start + got`; an interrupted
    // call is simply made again.
    while (got < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return util::err(util::os_error_text(errno));
        if (n == 0) break;  // shortened meanwhile
        got += static_cast<size_t>(n);
    }
    // Drops the zero bytes left at the end when the file shrank during the read.
    data.resize(got);
    // Cuts through the first newline. In the example above, a newline at byte 89 means that byte
    // 90 starts a line, and all ten bytes stay; otherwise the cut line goes. With no newline in
    // the window nothing is left, as no line starts in it.
    if (start > 0) {
        const auto nl = data.find('\n');
        data.erase(0, nl == std::string::npos ? data.size() : nl + 1);
    }
    return util::process::text_lossy(data);
}

// Decides what `clear_logs` may delete, so it has to match the whole name and not just a prefix.
bool is_run_log_name(std::string_view name) {
    // kelvra-helper-YYYYMMDD_HHMMSS.log
    constexpr std::string_view head = "kelvra-helper-";
    constexpr std::string_view tail = ".log";
    // 14 + 15 + 4 = 33 characters. The exact length comes first because the `substr` calls below
    // rely on it.
    if (name.size() != head.size() + 15 + tail.size()) return false;
    if (name.substr(0, head.size()) != head || name.substr(name.size() - tail.size()) != tail) return false;
    const std::string_view stamp = name.substr(head.size(), 15);
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(stamp[i])) != 0;
        // Index 8 is the underscore between date and time, the other 14 are digits. Only the shape
        // is checked: 99999999_999999 passes too.
        if (i == 8 ? stamp[i] != '_' : !digit) return false;
    }
    return true;
}

// Goes on after a file that cannot be removed, so one stubborn file does not keep the others or
// the current log from being cleared. The first such failure is kept and returned at the end.
util::Status clear_logs(const DebugLogger& log, const std::string& message) {
    const fs::path folder = log.path().parent_path();
    const std::string current = log.path().filename().string();
    std::string failure;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            // The current log also matches the pattern. It is emptied through the logger below,
            // not unlinked under it.
            if (name == current || !is_run_log_name(name)) continue;
            struct stat st {};
            // Only files of our own naming: a link or a folder of that name is not a log.
            if (::fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            // A file that vanished since it was listed is as good as removed, so ENOENT is no
            // failure.
            if (::unlinkat(dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT && failure.empty())
                failure = "Failed to remove " + name + ": " + util::os_error_text(errno);
        }
        ::closedir(dir);
    } else if (errno != ENOENT) {
        failure = "Failed to list " + folder.string() + ": " + util::os_error_text(errno);
    }
    // Runs even when the folder could not be listed. Its own failure takes precedence over one
    // noted above.
    if (auto r = log.restart(message); !r) return util::err("Failed to empty " + log.path().string() + ": " + r.error());
    if (!failure.empty()) return util::err(failure);
    return {};
}

namespace {

// The characters taken as the part before the @. The cast matters: `isalnum` is undefined for a
// negative `char`, which bytes of UTF-8 text can be.
bool email_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool domain_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; }

// Maps one byte to one byte, so offsets found in lowered text hold in the original as well.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Replaces each occurrence of `needle` (ASCII case ignored).
void replace_all(std::string& text, const std::string& needle, const std::string& with) {
    // An empty needle matches everywhere without moving `from` on, and the loop below would never
    // end.
    if (needle.empty()) return;
    std::string lowered(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) lowered[i] = lower(text[i]);
    std::string low_needle(needle.size(), '\0');
    for (size_t i = 0; i < needle.size(); ++i) low_needle[i] = lower(needle[i]);
    std::string out;
    size_t from = 0;
    // Searches the lowered copy but copies from the original, so the text around a match keeps its
    // case. The search goes on behind the match in the source, so the inserted `with` is never
    // searched itself.
    for (size_t at; (at = lowered.find(low_needle, from)) != std::string::npos; from = at + needle.size()) {
        out.append(text, from, at - from);
        out += with;
    }
    // A match moves `from` past at least one character, so 0 means there was none and the text
    // stays as it is.
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

}  // namespace

namespace {

std::string redact_addresses(std::string text) {
    std::string out;
    size_t copied = 0;
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        size_t l = at;
        while (l > copied && email_char(text[l - 1])) --l;
        size_t r = at + 1;
        while (r < text.size() && domain_char(text[r])) ++r;
        while (r > at + 1 && (text[r - 1] == '.' || text[r - 1] == '-')) --r;
        const std::string_view domain(text.data() + at + 1, r - at - 1);
        const auto dot = domain.rfind('.');
        // Not an address: nothing before the @, or no dot inside the domain, as in
        // "user@localhost". The text is left alone and the search goes on at the next @.
        if (l == at || dot == std::string_view::npos || dot == 0 || dot + 1 >= domain.size()) continue;
        out.append(text, copied, l - copied);
        out += "[e-mail address]";
        copied = r;
        // The loop adds one, so the next search starts at `r`, right behind the address.
        at = r - 1;
    }
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

std::string redact(std::string text, const std::vector<std::string>& secrets) {
    text = redact_addresses(std::move(text));
    for (const auto& s : secrets) replace_all(text, s, "[removed]");
    return text;
}

namespace {

// clang is asked for first because it defines `__GNUC__` as well.
std::string build_text() {
#if defined(__clang__)
    const std::string compiler = fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    const std::string compiler = fmt::format("GCC {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
    const std::string compiler = "unknown compiler";
#endif
#if defined(NDEBUG)
    const char* kind = "optimised";
#else
    const char* kind = "debug";
#endif
    return fmt::format("{}, {}, {}", kind, compiler, account::kArch);
}

std::string os_text() {
    std::string pretty;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        // The 12 characters of the key are cut off and then one pair of quotes, so
        // PRETTY_NAME="Debian" gives Debian.
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        pretty = line.substr(12);
        if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'')) pretty = pretty.substr(1, pretty.size() - 2);
    }
    utsname u{};
    std::string kernel;
    if (::uname(&u) == 0) kernel = fmt::format("{} {} {}", u.sysname, u.release, u.machine);
    // Either half may be missing: the kernel alone, the name alone, or "unknown" when there is
    // neither.
    if (pretty.empty()) return kernel.empty() ? "unknown" : kernel;
    return kernel.empty() ? pretty : pretty + " (" + kernel + ")";
}

// An unreadable file gives an empty string, the same as an empty one.
std::string read_small(const fs::path& p) {
    auto t = util::file_io::read_regular_file(p, 64 * 1024);
    return t ? util::unicode::trim(util::process::text_lossy(*t)) : std::string();
}

// The report's text; the caller takes out what must not leave the computer.
struct ReportFacts {
    std::string description;
    std::string webview;
    std::string exiftool_path;
    std::string exiftool_version;
    std::optional<std::array<size_t, 3>> presets;  // films, lenses, cameras
    // Printed in place of the counts when `presets` has no value.
    std::string presets_error;
    bool config_present = false;
    bool signed_in = false;
    std::string cache;
    bool detail = false;
    std::string log_path;
    std::string log_tail;
};

// Puts the facts in as they are, secrets included; the result has to pass through `redact` before
// it is written.
std::string report_text(const ReportFacts& f) {
    std::string t;
    auto line = [&](const std::string& s) { t += s + "\n"; };
    line("=== Kelvra Lightroom Plugin Debug Report ===");
    line("Created: " + util::time::local("%Y-%m-%d %H:%M:%S"));
    line("");
    line("--- Issue description ---");
    line(f.description);
    line("");
    line("--- Application ---");
    line(std::string("Application: ") + shell::kProductName);
    line(std::string("Version: ") + shell::kVersion);
    line("Build: " + build_text());
    line("Operating system: " + os_text());
    line("Web view: " + f.webview);
    line("");
    line("--- ExifTool ---");
    line("Path: " + f.exiftool_path);
    line("Version: " + f.exiftool_version);
    line("");
    line("--- Presets ---");
    if (f.presets) {
        line(fmt::format("Film presets: {}", (*f.presets)[0]));
        line(fmt::format("Lens presets: {}", (*f.presets)[1]));
        line(fmt::format("Camera presets: {}", (*f.presets)[2]));
    } else {
        line("Presets: " + f.presets_error);
    }
    line(std::string("Custom configuration: ") + (f.config_present ? "present" : "none"));
    line("");
    line("--- Account ---");
    line(std::string("Signed in: ") + (f.signed_in ? "yes" : "no"));
    line("");
    line("--- Preview cache ---");
    line(f.cache);
    line("");
    line("--- Debug log ---");
    line(std::string("Debug logging: ") + (f.detail ? "enabled" : "disabled"));
    line("Current log: " + f.log_path);
    line(fmt::format("Last part of the current log (at most {} KiB):", kReportLogBytes / 1024));
    t += f.log_tail;
    // The tail brings its own newlines, so one is added only when its last line lacks it.
    if (!f.log_tail.empty() && f.log_tail.back() != '\n') t += "\n";
    return t;
}

util::Result<fs::path> write_report(const fs::path& folder, const std::string& text) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return util::err(util::os_error_text(ec));
    const std::string stem = "kelvra-debug-report-" + util::time::local("%Y%m%d_%H%M%S");
    util::work_file::ReplaceOptions options;
    options.durable = true;
    // The log tail may name the user's files: for the owner only.
    options.mode = 0600;
    // Never overwrites a report: a second one made within the same second gets "-2" before the
    // extension, the next "-3". An error ends the loop, while a false result moves on to the next
    // number.
    for (int n = 1;; ++n) {
        const fs::path p = folder / (n == 1 ? stem + ".txt" : fmt::format("{}-{}.txt", stem, n));
        auto made = util::work_file::create_file(p, text, options);
        if (!made) return util::err(made.error());
        if (*made) return p;
    }
}

// The guard lives until `fn` has returned, so `fn` should use the logger it is given rather than
// lock the shared log again.
template <class F>
Reply with_shared_log(const shell::AppHandle& app, F&& fn) {
    auto* log = app.try_state<SharedLog>();
    if (!log) return util::err(shell::kPoisoned);
    auto g = log->lock_or_error();
    if (!g) return util::err(g.error());
    return fn(**g);
}

util::Result<fs::path> data_dir(const shell::AppHandle& app) {
    auto* s = app.try_state<storage::SharedStorage>();
    if (!s) return util::err("Storage is not available");
    return s->base_dir();
}

Reply set_switch(const shell::AppHandle& app, bool on) {
    auto dir = data_dir(app);
    if (!dir) return util::err(dir.error());
    auto* log = app.try_state<SharedLog>();
    // A poisoned log would take no detail lines: leave the switch as it is.
    if (!log || log->poisoned()) return util::err(shell::kPoisoned);
    // The file is written before the logger is told. If the write fails, the running log keeps its
    // old setting and still agrees with the file.
    if (auto w = write_debug_switch(*dir, on); !w)
        return util::err(std::string("Failed to ") + (on ? "enable" : "disable") + " debug logging: " + w.error());
    return with_shared_log(app, [&](DebugLogger& l) -> Reply {
        l.set_detail(on);
        l.write_log("INFO", on ? "Debug logging enabled" : "Debug logging disabled");
        return Json(nullptr);
    });
}

Reply generate_report(const shell::AppHandle& app, const std::string& description) {
    auto dir = data_dir(app);
    if (!dir) return util::err(dir.error());
    ReportFacts f;
    f.description = description;
    const auto* webview = app.try_state<shell::WebViewInfo>();
    f.webview = webview ? webview->name : "none (running without a window)";

    // The storage lock first, as everywhere.
    if (auto* s = app.try_state<storage::SharedStorage>()) {
        // The guard ends with this block, so the storage is free again before the tool run and the
        // cache count below.
        if (auto g = s->lock()) {
            const storage::Storage& st = **g;
            f.presets = std::array<size_t, 3>{st.load_films().size(), st.load_lenses().size(), st.load_cameras().size()};
        } else {
            f.presets_error = shell::kPoisoned;
        }
    }
    struct stat cfg {};
    // Only the presence of the file is reported, nothing of its content.
    f.config_present = ::stat((*dir / "custom_config.json").c_str(), &cfg) == 0;
    const auto session = account::load_local_session(*dir);
    f.signed_in = session.has_value();

    // From here on a failed lookup becomes text in the report, since a broken tool or cache may be
    // the very thing being reported.
    if (auto exe = exiftool::ensure_exiftool(app)) {
        f.exiftool_path = util::process::text_lossy(exe->string());
        auto v = exiftool::exiftool_version(*exe);
        f.exiftool_version = v ? *v : "unknown (" + v.error() + ")";
    } else {
        f.exiftool_path = "not found (" + exe.error() + ")";
        f.exiftool_version = "N/A";
    }
    if (auto c = previews::get_preview_cache_info(app)) {
        f.cache = fmt::format("Previews: {} files, {} bytes\nLocation: {}", c->files, c->bytes, c->path);
    } else {
        f.cache = "Previews: unknown (" + c.error() + ")";
    }

    fs::path log_file;
    {
        auto* log = app.try_state<SharedLog>();
        auto g = log ? log->lock() : std::nullopt;
        // Without a usable log there is no report at all: its path also tells where the report is
        // to be written.
        if (!g) return util::err(shell::kPoisoned);
        log_file = (*g)->path();
        f.detail = (*g)->detail();
    }
    f.log_path = util::process::text_lossy(log_file.string());
    // Read after the lock is released, so other threads can go on logging meanwhile.
    auto tail = read_log_tail(log_file, kReportLogBytes);
    f.log_tail = tail ? *tail : "(the log could not be read: " + tail.error() + ")\n";

    // What identifies the user or lets someone act as them stays out, also
    // where the page or a tool wrote it into the log or the user into the
    // description.
    std::vector<std::string> secrets;
    if (session) secrets = {session->token, session->device_id, session->user.email};
    // The id is also taken from its own file, which covers the case where nobody is signed in and
    // `session` has none to give.
    secrets.push_back(read_small(account::get_kelvra_dir() / "device_id"));
    // Drops the empty string of an unreadable file, and values so short that they would match
    // inside ordinary words.
    std::erase_if(secrets, [](const std::string& s) { return s.size() < 4; });
    const std::string text = redact(report_text(f), secrets);

    // The report's name does not fit `is_run_log_name`, so clearing the logs leaves it in place.
    auto written = write_report(log_file.parent_path(), text);
    if (!written) return util::err("Failed to write debug report: " + written.error());
    if (auto* log = app.try_state<SharedLog>())
        if (auto g = log->lock()) (*g)->write_log("INFO", "Debug report written to " + written->string());
    return Json(util::process::text_lossy(written->string()));
}

}  // namespace

}  // namespace commands::debug

namespace commands {

void register_debug_settings(CommandTable& t) {
    using debug::DebugLogger;
    t.add("is_debug_enabled", Lane::log, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto dir = debug::data_dir(app);
        if (!dir) return util::err(dir.error());
        // Read from disk on each call and then copied into the logger; a logger that cannot be
        // locked does not change the answer.
        const bool on = debug::read_debug_switch(*dir);
        // The file is the switch: another run may have set it meanwhile.
        if (auto* log = app.try_state<debug::SharedLog>())
            if (auto g = log->lock()) (*g)->set_detail(on);
        return Json(on);
    });
    t.add("enable_debug_logging", Lane::log,
          [](const Args&, const shell::AppHandle& app) -> Reply { return debug::set_switch(app, true); });
    t.add("disable_debug_logging", Lane::log,
          [](const Args&, const shell::AppHandle& app) -> Reply { return debug::set_switch(app, false); });
    // The log may be large and the disk slow: off the main thread, and in the
    // log's lane, so that the viewer shows the lines logged before it asked
    // and nothing of what a clear before it removed.
    t.add("get_debug_logs", Lane::log, [](const Args&, const shell::AppHandle& app) -> Reply {
        // The path is copied out under the lock and the file read after it, so a read of up to 1
        // MiB does not hold up logging.
        std::filesystem::path file;
        auto r = debug::with_shared_log(app, [&](DebugLogger& l) -> Reply {
            file = l.path();
            return Json(nullptr);
        });
        if (!r) return r;
        auto text = debug::read_log_tail(file, debug::kLogViewBytes);
        if (!text) return util::err("Failed to read debug log: " + text.error());
        return Json(*text);
    });
    t.add("clear_debug_logs_with_message", Lane::log, [](const Args& a, const shell::AppHandle& app) -> Reply {
        // Extracted before the lock is taken: a missing argument throws, and a throw under the
        // lock would poison it.
        const auto message = a.get<std::string>("message");
        return debug::with_shared_log(app, [&](DebugLogger& l) -> Reply {
            if (auto c = debug::clear_logs(l, message); !c) return util::err("Failed to clear debug logs: " + c.error());
            return Json(nullptr);
        });
    });
    // Outside the log's lane, so a slow tool run does not keep the viewer or the switch waiting.
    t.add("generate_debug_report", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto description = a.get<std::string>("userDescription");
        return debug::generate_report(app, description);
    });
}

}  // namespace commands

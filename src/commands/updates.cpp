/*
 * Checks the service for a newer release, downloads an installer into the Downloads folder, and
 * opens or reveals it, while a small preferences file keeps the channel, the skipped version and
 * the last check. The commands registered at the end are thin wrappers that turn arguments into
 * calls and results into JSON. Preference changes and a check's own write are read-modify-write
 * steps under one process-wide mutex plus a folder lock. A download goes from the HTTP stream into
 * a ".part" file and a running SHA-256 together, and gets its final name only once the digest
 * matches. Opening and revealing accept only paths that resolve inside Downloads.
 */
#include "commands/updates.hpp"
#include "util/json_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gio/gio.h>
#include <unicode/utf8.h>

#include "commands/account.hpp"
#include "commands/debug.hpp"
#include "commands/families.hpp"
#include "util/file_io.hpp"
#include "util/http.hpp"
#include "util/os_error.hpp"
#include "util/work_file.hpp"
#include "util/sha256.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"

// Passed to posix_spawnp, so programs started from here inherit this process's environment. POSIX
// leaves the declaration to the program.
extern char** environ;

namespace commands::updates {

namespace fs = std::filesystem;
using util::json::field;
using util::json::RecordDesc;

namespace {
// Sent to the service with each check and also compared locally with the release it names, so a
// build carrying the wrong value would be offered, or denied, the wrong updates.
constexpr const char* kCurrent = "0.1.0";
constexpr const char* kCheckPath = "/api/updates/check";
constexpr const char* kDefaultName = "Kelvra-update";
// Promises that the file is gone, so download_update removes the partial file before it returns
// this text.
constexpr const char* kMismatch = "The downloaded file failed verification and was deleted. Please try again.";
// The download's low-speed limit: under 1 KiB a second for a whole minute.
constexpr long kLowSpeedBytes = 1024;
constexpr std::chrono::seconds kLowSpeedTime{60};

// Guards the read-modify-write of the preferences file between threads of this process. read_prefs
// and write_prefs don't take it themselves: a caller that changes the file holds it across both.
// It isn't recursive, so code already holding it must not go through change_prefs or
// check_for_updates.
std::mutex& prefs_mutex() {
    static std::mutex mu;
    return mu;
}


using util::json::opt;

// The four stored keys; the derived ones are never read back.
const RecordDesc<UpdatePrefs>& prefs_desc() {
    static const RecordDesc<UpdatePrefs> d = [] {
        RecordDesc<UpdatePrefs> r{"UpdatePrefs", {}};
        util::json::Field<UpdatePrefs> channel;
        channel.key = "channel";
        channel.read = [](util::json::De& de, UpdatePrefs& p) { p.channel = de.str(); };
        // A stored record without a channel counts as "stable", so a file lacking that key still
        // yields usable preferences.
        channel.fill_missing = [](UpdatePrefs& p) {
            p.channel = "stable";
            return true;
        };
        channel.default_in_array = true;
        r.fields.push_back(channel);
        r.fields.push_back(field("skipped_version", &UpdatePrefs::skipped_version));
        r.fields.push_back(field("last_checked", &UpdatePrefs::last_checked));
        r.fields.push_back(field("last_available_version", &UpdatePrefs::last_available_version));
        return r;
    }();
    return d;
}
// An empty file gives an empty text, not nothing: streaming zero characters sets the fail bit on
// `ss`, while only `in` is tested. Nothing is returned when the file can't be opened or a read
// error cuts it short.
std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// The log form of an optional text: None, or Some("...") with the text quoted.
std::string debug_opt(const std::optional<std::string>& v) {
    if (!v) return "None";
    std::string s = "Some(\"";
    for (unsigned char c : *v) {
        switch (c) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    s += buf;
                } else {
                    s += static_cast<char>(c);
                }
        }
    }
    return s + "\")";
}
}  // namespace

const RecordDesc<ReleaseInfo>& record_desc(const ReleaseInfo*) {
    static const RecordDesc<ReleaseInfo> d{"ReleaseInfo",
                                           {field("version", &ReleaseInfo::version),
                                            field("released_at", &ReleaseInfo::released_at),
                                            field("notes", &ReleaseInfo::notes),
                                            field("notes_url", &ReleaseInfo::notes_url),
                                            field("download_url", &ReleaseInfo::download_url),
                                            field("filename", &ReleaseInfo::filename),
                                            field("size", &ReleaseInfo::size),
                                            field("sha256", &ReleaseInfo::sha256),
                                            field("kind", &ReleaseInfo::kind)}};
    return d;
}

const RecordDesc<ServerResponse>& record_desc(const ServerResponse*) {
    static const RecordDesc<ServerResponse> d{"ServerResponse",
                                              {field("success", &ServerResponse::success),
                                               field("update_available", &ServerResponse::update_available, true),
                                               field("latest", &ServerResponse::latest),
                                               field("channel", &ServerResponse::channel),
                                               field("downloads_url", &ServerResponse::downloads_url),
                                               field("message", &ServerResponse::message)}};
    return d;
}

// Serves both the stored file and the replies to the caller, so the file holds all six keys,
// though prefs_desc takes only the first four back. A new stored key has to be added in both
// places.
OJson to_json(const UpdatePrefs& p) {
    OJson j;
    j["channel"] = p.channel;
    j["skipped_version"] = opt(p.skipped_version);
    j["last_checked"] = opt(p.last_checked);
    j["last_available_version"] = opt(p.last_available_version);
    j["allowed_channels"] = p.allowed_channels;
    j["effective_channel"] = p.effective_channel;
    return j;
}

OJson to_json(const ReleaseInfo& r) {
    OJson j;
    j["version"] = r.version;
    j["released_at"] = opt(r.released_at);
    j["notes"] = opt(r.notes);
    j["notes_url"] = opt(r.notes_url);
    j["download_url"] = r.download_url;
    j["filename"] = opt(r.filename);
    j["size"] = opt(r.size);
    j["sha256"] = opt(r.sha256);
    j["kind"] = opt(r.kind);
    return j;
}

OJson to_json(const UpdateCheckResult& r) {
    OJson j;
    j["success"] = r.success;
    j["update_available"] = r.update_available;
    j["current_version"] = r.current_version;
    j["channel"] = r.channel;
    // Stays in the object as null when the service named no release, so the reply has the same
    // members in either case.
    j["latest"] = r.latest ? to_json(*r.latest) : OJson(nullptr);
    j["skipped"] = r.skipped;
    j["checked_at"] = r.checked_at;
    j["downloads_url"] = r.downloads_url;
    j["error"] = opt(r.error);
    return j;
}

OJson to_json(const DownloadProgress& p) {
    OJson j;
    j["received"] = p.received;
    j["total"] = opt(p.total);
    // Null when the server gave no length, since there is then nothing to take a percentage of.
    j["percent"] = p.percent ? OJson(static_cast<unsigned>(*p.percent)) : OJson(nullptr);
    j["filename"] = p.filename;
    return j;
}

// ---- preferences -----------------------------------------------------------------

util::Result<fs::path> prefs_path(storage::SharedStorage& storage) {
    auto dir = storage.folder();
    if (!dir) return util::err(dir.error());
    return *dir / "update_prefs.json";
}

// Never reports a failure: a missing, unreadable or malformed file yields default preferences. The
// derived fields of a parsed record come back empty, so a caller that shows them must run
// decorate_prefs first.
UpdatePrefs read_prefs(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return UpdatePrefs{};
    UpdatePrefs p;
    p.effective_channel.clear();
    auto r = util::json::read_text(*text, [&](util::json::De& de) { util::json::read_record(de, p, prefs_desc()); });
    // A parse may fail after some fields have been set, so a fresh record is returned instead of
    // the half-filled `p`.
    if (!r) return UpdatePrefs{};
    p.allowed_channels.clear();
    p.effective_channel.clear();
    return p;
}

util::Status write_prefs(const fs::path& path, const UpdatePrefs& prefs) {
    std::error_code ec;
    // A bare file name has an empty parent, which create_directories can't make; "." stands for
    // the same folder.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::create_directories(folder, ec);
    if (ec) return util::err(util::os_error_text(ec));
    // Through a work file, so a failed write leaves the old file whole, and
    // flushed, so a finished write survives a power loss.
    util::work_file::ReplaceOptions options;
    options.durable = true;
    return util::work_file::replace_file(path, to_json(prefs).dump(2), options);
}

// Picks the channel itself when it is allowed, else "beta" when that is allowed, else "stable".
// With both allowed, a stored "nightly" gives "beta"; with "stable" alone allowed, a stored "beta"
// gives "stable". The comparison is exact, which is why set_update_channel lower-cases its
// argument before storing it.
std::string effective_channel(const std::string& channel, const std::vector<std::string>& allowed) {
    for (const auto& a : allowed)
        if (a == channel) return channel;
    for (const auto& a : allowed)
        if (a == "beta") return "beta";
    return "stable";
}

// Fills the two derived fields for a reply. The channel list here has to match the one
// check_for_updates passes to effective_channel, or the channel shown would differ from the one
// asked for.
void decorate_prefs(UpdatePrefs& prefs) {
    prefs.allowed_channels = {"stable", "beta"};
    prefs.effective_channel = effective_channel(prefs.channel, prefs.allowed_channels);
}

// ---- versions ------------------------------------------------------------------------

namespace {
// A version taken apart for comparison: the numeric parts in order, and the text after the first
// dash, if there is a dash.
struct SplitVersion {
    std::vector<uint64_t> parts;
    std::optional<std::string> label;
};

// Splits "v1.4.0-beta.2" into the parts 1, 4, 0 and the label "beta.2". White space around the
// text and leading "v" letters are dropped first. The core always gives at least one part, so an
// empty text becomes the single part 0 with no label.
SplitVersion split(const std::string& v) {
    std::string s = util::unicode::trim(v);
    size_t i = 0;
    while (i < s.size() && s[i] == 'v') ++i;
    s = s.substr(i);
    SplitVersion out;
    std::string core = s;
    // Cut at the first dash, so later dashes and the dots after it belong to the label and are not
    // read as numeric parts.
    if (auto dash = s.find('-'); dash != std::string::npos) {
        core = s.substr(0, dash);
        out.label = s.substr(dash + 1);
    }
    size_t start = 0;
    for (;;) {
        const size_t dot = core.find('.', start);
        const std::string piece = core.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        uint64_t n = 0;
        bool overflow = false;
        for (char c : piece) {
            // Only the leading digits of a piece count: "3rc1" gives 3, and a piece with no
            // leading digit gives 0.
            if (c < '0' || c > '9') break;
            const uint64_t d = static_cast<uint64_t>(c - '0');
            // Tests before multiplying whether n * 10 + d would still fit in 64 bits, since
            // unsigned arithmetic would wrap silently. A part that doesn't fit is entered as 0,
            // which keeps the parts after it in their places.
            if (n > (UINT64_MAX - d) / 10) {
                overflow = true;
                break;
            }
            n = n * 10 + d;
        }
        out.parts.push_back(overflow ? 0 : n);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}
}  // namespace

// Returns -1, 0 or 1. Numeric parts decide first, with missing ones read as 0, so "1.2" equals
// "1.2.0" and "1.10" is above "1.9". Only when all parts agree do the labels count: a version
// without one ranks above the same version with one, so "1.2.0" is above "1.2.0-beta".
int compare_versions(const std::string& a, const std::string& b) {
    const SplitVersion x = split(a), y = split(b);
    const size_t n = std::max(x.parts.size(), y.parts.size());
    for (size_t i = 0; i < n; ++i) {
        const uint64_t p = i < x.parts.size() ? x.parts[i] : 0;
        const uint64_t q = i < y.parts.size() ? y.parts[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    if (!x.label && !y.label) return 0;
    if (!x.label) return 1;
    if (!y.label) return -1;
    // Two labels are compared as plain text, so "beta" ranks below "rc". std::string::compare may
    // return any negative or positive number, hence the reduction to -1 and 1.
    const int c = x.label->compare(*y.label);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void log(const shell::AppHandle& app, const std::string& message) {
    debug::log_with_prefix(app, "[Updates] ", message);
}

// ---- the check ---------------------------------------------------------------------------

UpdateCheckResult check_for_updates(const shell::AppHandle& app, const fs::path& prefs_file) {
    // This copy serves only for choosing the channel and for the skip test below. It is read
    // without the lock, so that no lock is held while the request is out, and it is not the copy
    // written back.
    const UpdatePrefs prefs = read_prefs(prefs_file);
    const std::string channel = effective_channel(prefs.channel, {"stable", "beta"});
    UpdateCheckResult r;
    r.channel = channel;
    r.checked_at = util::time::rfc3339_now(true);
    // A default that the caller can show even when the check fails; a reply with its own address
    // replaces it further down.
    r.downloads_url = account::api_base() + "/download";

    util::http::Request req;
    req.method = "GET";
    req.url = account::api_base() + kCheckPath + "?product=" + util::http::form_encode(account::kProduct) +
              "&platform=" + util::http::form_encode(account::kPlatform) +
              "&arch=" + util::http::form_encode(account::kArch) + "&version=" + util::http::form_encode(kCurrent) +
              "&channel=" + util::http::form_encode(channel);
    req.headers = {{"User-Agent", account::kUserAgent}};
    req.timeout = util::http::timeout_or_override(std::chrono::seconds(8));
    req.max_body = account::kMaxReplyBytes;
    auto resp = util::http::send(req);
    if (!resp) {
        // Failures travel inside the result, with `success` left unset, not as an error of the
        // command. All three early returns also come before the preferences are touched, so
        // last_checked records only checks the service answered with success.
        r.error = "Network error: " + resp.error();
        log(app, "Update check failed: " + resp.error());
        return r;
    }
    auto parsed = util::json::from_text<ServerResponse>(resp->body);
    if (!parsed) {
        r.error = "Bad response: " + parsed.error();
        log(app, "Update check returned an unreadable response: " + parsed.error());
        return r;
    }
    if (!parsed->success) {
        r.error = parsed->message.value_or("Update check was rejected");
        log(app, "Update check rejected: " + debug_opt(parsed->message));
        return r;
    }
    r.success = true;
    if (parsed->channel) r.channel = *parsed->channel;
    if (parsed->downloads_url) r.downloads_url = *parsed->downloads_url;
    std::optional<std::string> available_version;
    if (parsed->latest) {
        const ReleaseInfo& rel = *parsed->latest;
        // Both sides have to agree: the service must flag an update, and its version must be above
        // the running one. A reply that names 0.1.0 or lower is therefore not offered, whatever
        // its flag says.
        r.update_available = compare_versions(rel.version, kCurrent) > 0 && parsed->update_available;
        // An exact text match with what skip_update_version stored, not a version comparison: a
        // skipped "1.2" does not cover "1.2.0". Skipping leaves update_available as it is, so the
        // caller has to look at both.
        r.skipped = prefs.skipped_version && *prefs.skipped_version == rel.version;
        available_version = rel.version;
        r.latest = rel;
    }
    {
        // Re-read just before writing: a channel change or skip made while the
        // request was out must not be undone by the record read before it.
        std::lock_guard<std::mutex> lk(prefs_mutex());
        auto folder = storage::FolderLock::acquire(prefs_file.parent_path(), storage::Store::UpdatePrefs);
        UpdatePrefs now = read_prefs(prefs_file);
        // Only these two fields change; the channel and the skipped version are kept as just read.
        // When the reply names no release, last_available_version is cleared.
        now.last_checked = r.checked_at;
        now.last_available_version = available_version;
        // A preferences file that can't be locked or written is only logged, as the answer from
        // the service is still good for the caller.
        if (!folder) {
            log(app, "Could not save update prefs: " + folder.error());
        } else if (auto w = write_prefs(prefs_file, now); !w) {
            log(app, "Could not save update prefs: " + w.error());
        }
    }
    log(app, std::string("Update check: current ") + kCurrent + ", channel " + r.channel + ", available " +
                 (r.update_available ? "true" : "false") +
                 (r.latest ? " (latest " + r.latest->version + ")" : std::string()));
    return r;
}

// ---- download ------------------------------------------------------------------------------

std::string safe_filename(const std::string& name) {
    std::string replaced;
    const auto* p = reinterpret_cast<const uint8_t*>(name.data());
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(name.size());
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT moves `i` past the character and makes `c` negative for ill-formed UTF-8, so
        // broken bytes are replaced by "_" too and the result is valid UTF-8.
        const bool keep = c >= 0 && (util::unicode::is_alphanumeric(static_cast<char32_t>(c)) || c == ' ' ||
                                     c == '-' || c == '.' || c == '_');
        if (keep) {
            // Copies the original bytes from `start` to `i`, so a multi-byte letter is kept whole
            // without being encoded again.
            replaced.append(name, static_cast<size_t>(start), static_cast<size_t>(i - start));
        } else {
            replaced += '_';
        }
    }
    std::string t = util::unicode::trim(replaced);
    size_t dots = 0;
    while (dots < t.size() && t[dots] == '.') ++dots;
    t = t.substr(dots);
    return t.empty() ? std::string(kDefaultName) : t;
}

fs::path downloads_dir() {
    fs::path home;
    // An empty HOME counts as unset. The account database is asked next, and the current directory
    // is the last resort.
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        home = pw->pw_dir;
    } else {
        home = ".";
    }
    return home / "Downloads";
}

// ---- unfinished downloads ---------------------------------------------------------------
// While a download runs, a work file of ours in ~/.kelvra/downloads (named
// after the partial file, carrying this process's id, open until the
// download ends and removed then) records the partial file's path, device
// and inode. A record whose writer is gone (a killed run) names a partial
// file that nothing will finish. The Downloads folder is shared with other
// programs whose ".part" files must stay, so only a file the record names,
// still that very file, is removed.

namespace {

fs::path records_dir() { return account::get_kelvra_dir() / "downloads"; }

// A new record for `part`, or none when the folder can't be written (the
// download goes on; only a kill would then leave its partial file).
std::optional<util::work_file::WorkFile> open_record(const fs::path& part) {
    std::error_code ec;
    fs::create_directories(records_dir(), ec);
    if (ec) return std::nullopt;
    // Named after the partial file first asked for. PartialFile::create may settle on a numbered
    // name instead, so the real path is the one fill_record writes inside.
    auto w = util::work_file::WorkFile::create_beside(records_dir() / part.filename(), 0600, false);
    if (!w) return std::nullopt;
    return std::move(*w);
}

// Writes "device inode", a newline, then the path. If fstat or the write fails the record has no
// usable content; unfinished_part then finds nothing in it, and the cleanup removes only the
// record.
void fill_record(util::work_file::WorkFile& record, int part_fd, const fs::path& part) {
    struct stat st {};
    if (::fstat(part_fd, &st) != 0) return;
    const std::string text = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n" + part.string();
    (void)util::file_io::write_all(record.fd(), text);
}

// The partial file a stale record names, when it is still there as written.
std::optional<fs::path> unfinished_part(const fs::path& record) {
    auto text = util::file_io::read_regular_file(record, 64 * 1024);
    if (!text) return std::nullopt;
    const size_t nl = text->find('\n');
    if (nl == std::string::npos) return std::nullopt;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(text->substr(0, nl).c_str(), "%llu %llu", &dev, &ino) != 2) return std::nullopt;
    // Everything after the first newline is the path, so a path that itself contains a newline is
    // read back whole.
    const fs::path part = text->substr(nl + 1);
    // Only a partial file of ours: in the Downloads folder, named so.
    if (part.parent_path() != downloads_dir() || part.extension() != ".part") return std::nullopt;
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link put there since is not followed. The
    // device and inode test below then catches another regular file that has taken the same name.
    if (::lstat(part.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<unsigned long long>(st.st_dev) != dev || static_cast<unsigned long long>(st.st_ino) != ino)
        return std::nullopt;
    return part;
}

}  // namespace

// Deletes partial files whose recorded writer is gone and returns the paths it removed. A missing
// records folder means there is nothing to do. Records of running downloads are not stale and are
// left alone.
std::vector<fs::path> remove_unfinished_downloads() {
    std::vector<fs::path> removed;
    const fs::path dir = records_dir();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return removed;
    // Names are collected first and acted on after closedir, so the folder isn't changed while it
    // is being read.
    std::vector<fs::path> stale;
    while (const dirent* e = ::readdir(d)) {
        if (!util::work_file::is_work_file_name(e->d_name)) continue;
        const fs::path record = dir / e->d_name;
        if (util::work_file::is_stale(record)) stale.push_back(record);
    }
    ::closedir(d);
    for (const auto& record : stale) {
        // The record goes whether or not a partial file was removed: once its file is gone or
        // replaced, it has no further use.
        if (auto part = unfinished_part(record); part && ::unlink(part->c_str()) == 0) removed.push_back(*part);
        ::unlink(record.c_str());
    }
    return removed;
}

namespace {
// The digest of a regular file at `p`, read through a link nowhere and
// without waiting on a FIFO; nothing for anything else.
std::optional<std::string> digest_of_regular(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Checked on the open descriptor, not on the path, so the file examined is the same one that
    // is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    util::Sha256 h;
    std::vector<char> buf(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error gives no digest at all, since the hash of the part read so far would
        // describe a different content.
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        h.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    return h.hex();
}

// write() may take fewer bytes than offered, so the loop goes on with the rest until the piece is
// used up. An interrupted call is repeated; any other error ends the download.
util::Status write_piece(int fd, std::string_view piece) {
    while (!piece.empty()) {
        const ssize_t w = ::write(fd, piece.data(), piece.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return util::err(util::os_error_text(errno));
        }
        piece.remove_prefix(static_cast<size_t>(w));
    }
    return {};
}

// How many numbered names a download tries before it gives up.
constexpr unsigned kMaxNumbered = 9999;

// The name with " (n)" before its extension, as browsers number a second
// download of one name: "Setup.deb", "Setup (1).deb", "Setup (2).deb"; a
// ".tar.*" archive keeps both parts of its extension together.
std::string numbered(const std::string& name, unsigned n) {
    if (n == 0) return name;
    const std::string mark = " (" + std::to_string(n) + ")";
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + mark;
    // For "a.tar.gz" the last dot is at 5 and ".tar." starts at 1; as 1 + 4 is 5, the mark goes in
    // at 1, giving "a (1).tar.gz". In "a.tar.b.gz" the two don't meet, so the mark goes before
    // ".gz".
    if (const size_t tar = name.rfind(".tar.", dot); tar != std::string::npos && tar > 0 && tar + 4 == dot) dot = tar;
    return name.substr(0, dot) + mark + name.substr(dot);
}

// A dangling link counts as existing, because its name is taken. So does a path that lstat can't
// examine for a reason other than absence: in doubt the name is passed over.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// Moves `from` to `to` only while nothing has the name `to`: false (errno
// EEXIST) when something does, so that no file of the user's is replaced.
bool move_without_replacing(const fs::path& from, const fs::path& to) {
    // The kernel tests and renames in one step here, so nothing can take the name in between. Only
    // EINVAL and ENOSYS, for a file system or kernel without the flag, lead on to the fallbacks.
    // The caller reads errno straight after a false return, so no call that could change it
    // belongs in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a second name, then the first one off.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // Nor hard links (FAT): checked, then renamed.
    if (exists_no_follow(to)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// The partial file of one download: created new under a free name, so it is
// never another program's, and removed only while it is still that file.
struct PartialFile {
    fs::path path;
    int fd = -1;
    // Identity of the file create() opened. Both stay 0 when it opened none or fstat failed;
    // remove() then finds no match and leaves whatever has the name in place.
    dev_t dev = 0;
    ino_t ino = 0;

    // "{name}.part", else "{name (1)}.part" and so on, whichever is free.
    util::Status create(const fs::path& folder, const std::string& name) {
        for (unsigned n = 0; n <= kMaxNumbered; ++n) {
            path = folder / (numbered(name, n) + ".part");
            // O_EXCL makes the open fail if the name exists in any form, a link included, so an
            // existing file is neither opened nor truncated. Only that EEXIST leads to the next
            // number; an unwritable folder or a full disk would fail under every name and is
            // reported at once.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0) {
                struct stat st {};
                if (::fstat(fd, &st) == 0) {
                    dev = st.st_dev;
                    ino = st.st_ino;
                }
                return {};
            }
            if (errno != EEXIST) return util::err(util::os_error_text(errno));
        }
        return util::err("no free name for a partial file of " + name);
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Harmless when create() never ran, as the path is then empty. Otherwise the name is looked up
    // again and unlinked only if it still leads to the file that was opened.
    void remove() {
        close();
        struct stat st {};
        if (path.empty() || ::lstat(path.c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino) return;
        ::unlink(path.c_str());
    }
};
}  // namespace

// Returns the full path of a verified installer, either one already in Downloads or one newly
// fetched. The order matters: the digest and address are checked before anything is created,
// leftovers are cleared before names are chosen, and the final name is given only after
// verification.
util::Result<std::string> download_update(const shell::AppHandle& app, const std::string& url,
                                          const std::optional<std::string>& filename,
                                          const std::optional<std::string>& sha256) {
    std::string name;
    if (filename) {
        name = safe_filename(*filename);
    } else {
        const auto slash = url.rfind('/');
        // With no name given, the text after the last slash of the address is used, query
        // included: "setup.deb?x=1" becomes "setup.deb_x_1".
        name = safe_filename(slash == std::string::npos ? url : url.substr(slash + 1));
    }
    // Trimmed and lower-cased because it is compared as text with the computed hex digest. A
    // digest of white space alone ends up empty and is refused like a missing one.
    const std::string expected = sha256 ? util::unicode::to_lower(util::unicode::trim(*sha256)) : std::string();
    // Installers are code: one that can't be verified is not fetched at all.
    if (expected.empty()) return util::err("Download refused: the release names no SHA-256 digest to verify it against");
    if (auto ok = util::http::check_url(url); !ok) return util::err("Download failed: " + ok.error());

    const fs::path folder = downloads_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return util::err("Cannot create Downloads folder: " + util::os_error_text(ec));
    remove_unfinished_downloads();

    // The installer's name, or the first numbered one that is free. A file
    // of that name may be anything of the user's: it is read, to reuse an
    // earlier download that verifies, and never removed or written.
    unsigned first_free = 0;
    for (; first_free <= kMaxNumbered; ++first_free) {
        const fs::path candidate = folder / numbered(name, first_free);
        if (!exists_no_follow(candidate)) break;
        // If "Setup.deb" is some other file and "Setup (1).deb" has the expected digest, the
        // second is returned without a request. No progress event is sent on this path, so a
        // caller can't rely on seeing one before the result.
        if (auto have = digest_of_regular(candidate); have && *have == expected) {
            log(app, "Reusing verified download " + candidate.string());
            return candidate.string();
        }
    }
    if (first_free > kMaxNumbered) return util::err("Cannot write download: no free name for " + name + " in " + folder.string());
    std::string saved_as = numbered(name, first_free);
    fs::path target = folder / saved_as;
    log(app, "Downloading " + url + " to " + target.string());

    util::http::Request req;
    req.method = "GET";
    req.url = url;
    req.headers = {{"User-Agent", account::kUserAgent}};
    req.timeout = util::http::timeout_or_override(std::chrono::seconds(1800));
    req.follow_redirects = true;
    // A server that has stopped sending ends the download long before the
    // half hour is up.
    req.low_speed_bytes = kLowSpeedBytes;
    req.low_speed_time = util::http::low_speed_time_or_override(kLowSpeedTime);

    PartialFile part;
    std::optional<util::work_file::WorkFile> record;
    std::optional<uint64_t> total;
    uint64_t received = 0;
    // Starts below 0 so that a first piece amounting to 0 percent is still reported.
    int last_percent = -1;
    util::Sha256 digest;
    auto emit = [&](const DownloadProgress& p) { app.emit("update-download-progress", to_json(p)); };

    auto failure = util::http::stream(
        req,
        [&](long status, std::optional<uint64_t> len, const std::string&) -> util::Status {
            // Tested before the record and the partial file are made, so an error page is never
            // written to disk.
            if (status < 200 || status > 299)
                return util::err("HTTP status " + std::to_string(status) + " for url (" + url + ")");
            total = len;
            // The record is made before the partial file and names it as
            // soon as it exists, so that a kill mid-transfer leaves a
            // partial file with a record to find it by.
            record = open_record(folder / (saved_as + ".part"));
            // The leading \x01 marks a local file error among the failures of this callback. The
            // Head case below looks for it, strips it and reports "Cannot write download", where a
            // refused status gives "Download failed".
            if (auto made = part.create(folder, saved_as); !made) return util::err("\x01" + made.error());
            if (record) fill_record(*record, part.fd, part.path);
            return {};
        },
        [&](std::string_view piece) -> util::Status {
            if (auto w = write_piece(part.fd, piece); !w) return w;
            digest.update(piece);
            received += piece.size();
            DownloadProgress p{received, total, std::nullopt, saved_as};
            if (total) {
                // Rounded down: 255 of 1000 bytes is 25. A declared length of 0 is taken as 1 to
                // avoid dividing by zero, and the cap at 255 keeps the value within uint8_t when
                // more arrives than was declared.
                const double pct = std::trunc(static_cast<double>(received) /
                                              static_cast<double>(std::max<uint64_t>(*total, 1)) * 100.0);
                const int percent = static_cast<int>(std::min(pct, 255.0));
                // With a known length, one event is sent for each change of percentage, not for
                // each piece. Without a length there is no percentage to compare, and each piece
                // sends an event.
                if (percent == last_percent) return {};
                last_percent = percent;
                p.percent = static_cast<uint8_t>(percent);
                emit(p);
            } else {
                emit(p);
            }
            return {};
        });
    part.close();
    if (failure) {
        // Nothing resumes a transfer that ended early: its partial file,
        // ours alone, goes.
        part.remove();
        using Phase = util::http::StreamFailure::Phase;
        switch (failure->phase) {
            case Phase::Send: return util::err("Download failed: " + failure->message);
            case Phase::Head:
                if (!failure->message.empty() && failure->message[0] == '\x01')
                    return util::err("Cannot write download: " + failure->message.substr(1));
                return util::err("Download failed: " + failure->message);
            case Phase::Body: return util::err("Download interrupted: " + failure->message);
            case Phase::Sink: return util::err("Cannot write download: " + failure->message);
        }
    }
    // The digest was fed the same pieces that were written, so the file needn't be read again
    // before it is moved into place.
    const std::string got = digest.hex();
    if (got != expected) {
        part.remove();
        log(app, "Checksum mismatch for " + name + " (expected " + expected + ", got " + got + ")");
        return util::err(kMismatch);
    }
    // Into place under the name chosen, or, when something took that name
    // meanwhile, the next free one.
    for (unsigned n = first_free;; ++n) {
        if (n > kMaxNumbered) {
            part.remove();
            return util::err("Cannot finalise download: no free name for " + name + " in " + folder.string());
        }
        target = folder / numbered(name, n);
        if (move_without_replacing(part.path, target)) break;
        if (errno != EEXIST) {
            const std::string why = util::os_error_text(errno);
            part.remove();
            return util::err("Cannot finalise download: " + why);
        }
    }
    saved_as = target.filename().string();
    // Sent even if 100 percent was already reported: a download of unknown length has had no
    // percentage so far, and the file name may differ from the one in earlier events.
    emit(DownloadProgress{received, received, static_cast<uint8_t>(100), saved_as});
    log(app, "Download complete: " + target.string());
    return target.string();
}

// ---- open and reveal ----------------------------------------------------------------------

util::Result<fs::path> ensure_in_downloads(const std::string& path) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(fs::path(path), ec);
    if (ec) return util::err("File not found: " + path);
    fs::path folder = downloads_dir();
    // Resolved as well, so a Downloads folder that is itself a link still matches the resolved
    // file path. If that fails, the plain path is used for the comparison.
    if (auto c = fs::canonical(folder, ec); !ec) folder = c;
    // Component by component, so "Downloads2" next to "Downloads" is outside.
    auto f = folder.begin();
    auto r = resolved.begin();
    for (; f != folder.end(); ++f, ++r) {
        if (f->empty() && std::next(f) == folder.end()) break;  // trailing "/"
        if (r == resolved.end() || *f != *r) return util::err("Refusing to open a file outside the Downloads folder");
    }
    return resolved;
}

namespace {
// Starts a program by name with an argument vector (no shell) and reaps it
// in the background.
util::Status spawn_detached(const std::vector<std::string>& argv) {
    // The pointers refer to the strings in `argv`, which outlive the call, and the vector has to
    // end with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    // posix_spawnp returns the error number itself and need not set errno. Success here means that
    // the program was started, not that it did its work.
    if (rc != 0) return util::err(util::os_error_text(rc));
    // Without the wait, each finished child would stay as a zombie until this process ends. The
    // thread holds its own copy of the pid, so it can outlive this function.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return {};
}

// Asks the file manager to show the file selected; false when no file
// manager answers on the session bus.
bool show_items_dbus(const fs::path& file) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri) {
        g_object_unref(bus);
        return false;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    // The parameter tuple is a floating reference that the call takes over, so only the reply
    // needs freeing. The wait ends after 3000 ms, and a timeout counts as no answer, which sends
    // the caller to its fallback.
    GVariant* ret = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_free(uri);
    g_object_unref(bus);
    if (!ret) {
        if (error) g_error_free(error);
        return false;
    }
    g_variant_unref(ret);
    return true;
}
}  // namespace

}  // namespace commands::updates

namespace commands {

namespace {
using namespace updates;

util::Result<fs::path> prefs_from(const shell::AppHandle& app) {
    auto* st = app.try_state<storage::SharedStorage>();
    if (!st) return util::err("storage is not available");
    return prefs_path(*st);
}

Json out(const OJson& j) { return Json(j); }

// The one path for commands that change preferences: lock, read afresh, let `change` edit the
// record, write, reply. Both locks last until the return, and the mutex is taken before the folder
// lock, as in check_for_updates; a different order could deadlock.
template <class F>
Reply change_prefs(const shell::AppHandle& app, bool decorate, F&& change) {
    auto path = prefs_from(app);
    if (!path) return util::err(path.error());
    std::lock_guard<std::mutex> lk(prefs_mutex());
    // Another window of the app on the folder is kept out too.
    auto folder = storage::FolderLock::acquire(path->parent_path(), storage::Store::UpdatePrefs);
    if (!folder) return util::err(folder.error());
    UpdatePrefs p = read_prefs(*path);
    change(p);
    if (auto w = write_prefs(*path, p); !w) return util::err(w.error());
    // Done after the write, so the derived values filled in here go into the reply and not into
    // the file.
    if (decorate) decorate_prefs(p);
    return out(to_json(p));
}
}  // namespace

void register_updates(CommandTable& t) {
    t.add("get_update_prefs", Lane::settings, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto path = prefs_from(app);
        if (!path) return util::err(path.error());
        // Read without a lock, which is enough because write_prefs replaces the file as a whole
        // instead of changing it in place.
        UpdatePrefs p = read_prefs(*path);
        decorate_prefs(p);
        return out(to_json(p));
    });
    t.add("set_update_channel", Lane::settings, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const std::string channel = util::unicode::to_lower(a.get<std::string>("channel"));
        if (channel != "stable" && channel != "beta") return util::err("Channel must be 'stable' or 'beta'");
        return change_prefs(app, true, [&](UpdatePrefs& p) { p.channel = channel; });
    });
    t.add("skip_update_version", Lane::settings, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const std::string version = a.get<std::string>("version");
        // Stored exactly as given, since check_for_updates compares it with the release's version
        // as text. Skipping another version overwrites this one, so one skip is remembered at a
        // time.
        return change_prefs(app, false, [&](UpdatePrefs& p) { p.skipped_version = version; });
    });
    t.add("clear_skipped_update", Lane::settings, [](const Args&, const shell::AppHandle& app) -> Reply {
        return change_prefs(app, false, [](UpdatePrefs& p) { p.skipped_version.reset(); });
    });
    t.add("check_for_updates", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        (void)a.opt<bool>("force");
        auto path = prefs_from(app);
        if (!path) return util::err(path.error());
        return out(to_json(check_for_updates(app, *path)));
    });
    t.add("download_update", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto url = a.get<std::string>("url");
        const auto filename = a.opt<std::string>("filename");
        // Optional as an argument only: without it download_update refuses before making any
        // request.
        const auto sha = a.opt<std::string>("sha256");
        auto r = download_update(app, url, filename, sha);
        if (!r) return util::err(r.error());
        return Json(*r);
    });
    t.add("open_update_file", Runs::Async, [](const Args& a, const shell::AppHandle&) -> Reply {
        const auto path = a.get<std::string>("path");
        auto resolved = ensure_in_downloads(path);
        if (!resolved) return util::err(resolved.error());
        // The resolved path is handed over, not the argument, so what is opened is what was
        // checked. It goes in as one argument with no shell, and spaces or quotes in it need no
        // escaping.
        if (auto s = spawn_detached({"xdg-open", resolved->string()}); !s)
            return util::err("Failed to open installer: " + s.error());
        return Json(nullptr);
    });
    t.add("reveal_update_file", Runs::Async, [](const Args& a, const shell::AppHandle&) -> Reply {
        const auto path = a.get<std::string>("path");
        auto resolved = ensure_in_downloads(path);
        if (!resolved) return util::err(resolved.error());
        if (show_items_dbus(*resolved)) return Json(nullptr);
        // When no file manager answers, the containing folder is opened instead, without the file
        // being selected.
        if (auto s = spawn_detached({"xdg-open", resolved->parent_path().string()}); !s)
            return util::err("Failed to reveal file: " + s.error());
        return Json(nullptr);
    });
}

}  // namespace commands

/*
 * Yields the path of a runnable ExifTool, and downloads and installs one when neither the bundle
 * nor PATH has it. The commands registered at the end call ensure_exiftool, which falls through to
 * install_exiftool as its last resort. An install holds a file lock while it fetches the release
 * record, streams the archive to disk through a SHA-256, compares digests, and only then unpacks,
 * copies the library folder, moves the script into place and tries it. Failures travel back as
 * error texts, which the command replies pass on.
 */
#include "commands/exiftool.hpp"

#include <archive.h>
#include <arpa/inet.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "commands/exiftool_batch.hpp"
#include "commands/families.hpp"
#include "util/http.hpp"
#include "util/json_reader.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"

namespace commands::exiftool {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultApi = "https://fastapi.metacpan.org";
// Appended to the API base as it stands; it brings its own leading slash, so install_exiftool
// strips trailing ones from the base to avoid "//v1/...".
constexpr const char* kReleasePath = "/v1/release/Image-ExifTool";
// Entries of the distribution are a few hundred KiB; anything near this is
// not ExifTool.
constexpr la_int64_t kMaxEntryBytes = 64LL * 1024 * 1024;

// A variable that is set but empty counts as unset, so the fallback applies to both cases.
std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// Makes the path absolute on its text alone, without resolving links. If the current folder can't
// be determined, the path comes back as given.
fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// ---- HTTP -------------------------------------------------------------------

void curl_init_once() {
    // libcurl's global setup must finish before handles are used, and may not be safe to run from
    // several threads at once, so the first caller does it and concurrent callers wait.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool loopback_host(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Uses libcurl's own parser, so the scheme and host checked here are read the same way as in the
// later transfer. Flags of 0 mean no scheme is assumed: text without one fails to parse and gives
// nullopt. The strings are copied into `out` before curl_free releases them.
std::optional<UrlParts> split_url(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            out = UrlParts{scheme, host};
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return out;
}

using Sink = std::function<bool(const char*, size_t)>;

// libcurl takes any count other than the one it passed in as a failure and ends the transfer with
// CURLE_WRITE_ERROR. That is how a sink returning false stops a download.
size_t write_cb(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    return (*sink)(data, size * n) ? size * n : 0;
}

// What one request may take (docs/bounds.md), as the update download: a
// connection within 30 s, at least 1 KiB a second over any 60 s, and the
// whole within `total`. A release service that is late, stalls or never
// answers ends the install with a text that says so.
struct Bounds {
    // Covers the request from start to end, connecting and redirects included.
    std::chrono::milliseconds total;
    std::optional<size_t> max_body;  // a reply read whole; unset for the archive, streamed to a file
};
constexpr std::chrono::seconds kConnectTime{30};
constexpr long kLowSpeedBytes = 1024;
constexpr std::chrono::seconds kLowSpeedTime{60};
// The release record is a few KiB; the archive a few MiB.
constexpr std::chrono::seconds kRecordTime{60};
constexpr std::chrono::minutes kArchiveTime{30};
constexpr size_t kMaxRecordBytes = 4 * 1024 * 1024;

// Picks the largest unit that reads well: 1800000 ms gives "30 min", 90000 ms gives "90 s" because
// it isn't a whole number of minutes, and 250 ms stays "250 ms". Fractions of a second are
// dropped, so 1500 ms gives "1 s".
std::string duration_text(std::chrono::milliseconds d) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    if (s >= 60 && s % 60 == 0) return fmt::format("{} min", s / 60);
    if (s >= 1) return fmt::format("{} s", s);
    return fmt::format("{} ms", d.count());
}

// A blocking GET whose body goes to `sink`, within `bounds`. No User-Agent
// of our own; redirects are followed to https only.
util::Status http_get(const std::string& url, const std::string& ca_file, const Bounds& bounds, Sink sink) {
    // The scheme is settled before any connection is made. Plain http passes only for a loopback
    // host, the same rule as allowed_url.
    const auto parts = split_url(url);
    if (!parts) return util::err("invalid URL: " + url);
    const bool plain_loopback = parts->scheme == "http" && loopback_host(parts->host);
    if (parts->scheme != "https" && !plain_loopback)
        return util::err("refusing to download over " + parts->scheme + ": " + url);
    curl_init_once();
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return util::err("could not create an HTTP client");
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = h.get();
    // The error texts below quote these two values, not the constants, so that they name the
    // limits libcurl was really given.
    const auto total = util::http::timeout_or_override(bounds.total);
    const auto slow = util::http::low_speed_time_or_override(kLowSpeedTime);
    size_t received = 0;
    bool too_large = false;
    // Counts bytes before handing them on, so the sink never sees the chunk that crosses max_body.
    // Returning false surfaces as CURLE_WRITE_ERROR, the same code as a failed disk write;
    // too_large tells the two apart afterwards.
    Sink bounded = [&](const char* d, size_t n) {
        received += n;
        if (bounds.max_body && received > *bounds.max_body) {
            too_large = true;
            return false;
        }
        return sink(d, n);
    };
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The first request is pinned to the scheme checked above. Redirects have their own list
    // further down, so even a loopback http server can redirect to https only.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain_loopback ? "http" : "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kConnectTime).count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(slow.count()));
    // Lets libcurl give up early when the server declares too large a length. A reply that
    // declares none is still caught by the count in `bounded`.
    if (bounds.max_body) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*bounds.max_body));
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &bounded);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // Stays 0 when no response arrived, which the checks below rely on.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const auto failed = [&url](const std::string& why) {
        return util::err(fmt::format("error sending request for url ({}): {}", url, why));
    };
    // Must come before the CURLE_WRITE_ERROR check, since an oversized reply can end with that
    // code too. Both conditions arise only when max_body is set, so the dereference holds.
    if (too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return failed("the reply is larger than " + util::http::size_text(*bounds.max_body));
    // With a status of 400 or more the server's refusal is the better explanation, so that case is
    // left to the next line.
    if (rc == CURLE_WRITE_ERROR && status < 400) return util::err("Failed to write download: " + url);
    // libcurl isn't told to fail on HTTP errors, so the body of an error page has already gone to
    // the sink by now. Callers must check the result before using what they collected.
    if (status >= 400) return util::err(fmt::format("HTTP status {} for url ({})", status, url));
    // libcurl returns this one code for a slow transfer, a failed connection in time and an
    // exceeded total. The error buffer and the connect time are what separate them.
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
        if (std::string_view(errbuf).starts_with("Operation too slow")) {
            if (status == 0 && received == 0) return failed("no answer came for " + duration_text(slow));
            return failed(fmt::format("less than {} a second came for {}", util::http::size_text(kLowSpeedBytes),
                                      duration_text(slow)));
        }
        // A connect time of 0 means no connection was made. The connect limit is blamed only if it
        // is shorter than the total: with a total of 10 s, the 10 s ran out first and the last
        // text is used instead.
        if (connected == 0 && total > kConnectTime) return failed("no connection within " + duration_text(kConnectTime));
        return failed("not complete within " + duration_text(total));
    }
    if (rc != CURLE_OK) return failed(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    return {};
}

// ---- SHA-256 -------------------------------------------------------------------

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    void update(const char* d, size_t n) { EVP_DigestUpdate(ctx_.get(), d, n); }
    // Finalises the digest, so call it once and after the last update. The two-digit padding
    // matters: byte 0x0a must give "0a", or the text would fall short of 64 characters and never
    // match.
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_.get(), md, &n);
        std::string out;
        for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// SHA-256 is 32 bytes, hence exactly 64 digits. Either letter case passes; install_exiftool lowers
// it before comparing.
bool is_sha256_hex(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- unpacking --------------------------------------------------------------------

// A relative path of plain components: no root, no "..", not empty.
bool safe_relative(const std::string& name) {
    // Walks the parts between slashes. "a/../b" is refused for its "..", even though it would end
    // up inside, and "./" is refused because it holds no real component. Empty parts, as from
    // "a//b" or a trailing slash, are ignored.
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    bool any = false;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") any = true;
        start = end + 1;
    }
    return any;
}

// A symbolic link's target, taken from the link's folder, stays inside the
// root (checked on the names; the links made are checked again on disk).
bool link_inside(const std::string& name, const std::string& target) {
    // Replays the path on a stack of folder names, where ".." pops and popping an empty stack
    // means leaving the root. For the link "d/lib/x" the stack starts as d, lib: the target "../y"
    // ends at d, y and passes, while "../../../y" runs out of folders and is refused.
    if (target.empty() || target[0] == '/') return false;
    std::vector<std::string> stack;
    auto push_parts = [&stack](const std::string& s, bool drop_last) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= s.size()) {
            size_t end = s.find('/', start);
            if (end == std::string::npos) end = s.size();
            parts.push_back(s.substr(start, end - start));
            start = end + 1;
        }
        // A target is relative to the folder that holds the link, so the link's own name is
        // dropped first.
        if (drop_last && !parts.empty()) parts.pop_back();
        for (const auto& p : parts) {
            if (p.empty() || p == ".") continue;
            if (p == "..") {
                if (stack.empty()) return false;
                stack.pop_back();
            } else {
                stack.push_back(p);
            }
        }
        return true;
    };
    return push_parts(name, true) && push_parts(target, false);
}

// Compares whole components rather than characters, so "/a/bin2" isn't within "/a/bin". Nothing is
// resolved here; both paths should already be canonical.
bool within(const fs::path& root, const fs::path& p) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (r->empty()) continue;  // a trailing separator
        if (q == p.end() || *r != *q) return false;
    }
    return true;
}

// No component of `rel` under `root` is a symbolic link.
bool no_link_on_the_way(const fs::path& root, const std::string& rel) {
    fs::path p = root;
    for (const auto& part : fs::path(rel)) {
        if (part.empty() || part == ".") continue;
        p /= part;
        struct stat st {};
        // A component that can't be looked up, normally because it doesn't exist yet, ends the
        // walk: there is nothing beneath it to follow.
        if (::lstat(p.c_str(), &st) != 0) return true;
        if (S_ISLNK(st.st_mode)) return false;
    }
    return true;
}

using ReadArchive = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// Moves one entry's contents block by block. The buffer belongs to the reader and lasts only until
// the next read, so each block is written at once. The offset is passed along so that holes in a
// sparse file stay in place. Warnings are tolerated; codes below ARCHIVE_WARN end the copy.
util::Status copy_data(struct archive* in, struct archive* out) {
    const void* buf;
    size_t size;
    la_int64_t offset;
    for (;;) {
        const int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return util::err(archive_error_string(in) ? archive_error_string(in) : "read error");
        if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN)
            return util::err(archive_error_string(out) ? archive_error_string(out) : "write error");
    }
}

// Unpacks a gzip-compressed tar archive into `root`. Entries that would
// land outside it (absolute names, "..", links leading out, paths through
// links) are not written; owners and set-id bits are not restored.
util::Status unpack_tar_gz(const fs::path& archive_path, const fs::path& root) {
    ReadArchive in(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    ReadArchive out(archive_write_disk_new(), archive_write_free);
    // The first two flags make libarchive itself refuse ".." and paths through links, behind the
    // checks on names below. The third removes an existing file before writing, so a new install
    // replaces leftovers of an earlier one instead of writing into them.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_UNLINK);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 65536) != ARCHIVE_OK)
        return util::err(fmt::format("Failed to open archive: {}", archive_error_string(in.get())));
    std::vector<fs::path> links_made;
    for (;;) {
        struct archive_entry* e = nullptr;
        const int r = archive_read_next_header(in.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return util::err(fmt::format("Failed to unpack archive: {}", archive_error_string(in.get())));
        const char* raw = archive_entry_pathname(e);
        const std::string name = raw ? raw : "";
        // Skipping is enough: reading the next header also passes over this entry's unread data.
        if (!safe_relative(name)) continue;
        const auto type = archive_entry_filetype(e);
        const char* hardlink = archive_entry_hardlink(e);
        if (hardlink) {
            // A hard link names another entry of the archive, so it gets the same tests as a path.
            // The name is then joined to the root, because otherwise it would be taken from the
            // process's current folder.
            if (!safe_relative(hardlink) || !no_link_on_the_way(root, hardlink)) continue;
            archive_entry_set_hardlink(e, (root / hardlink).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(e);
            if (!target || !link_inside(name, target)) continue;
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            continue;  // devices, pipes, sockets: nothing ExifTool needs
        }
        // Unlike a bad path, an oversized entry ends the whole unpacking.
        if (archive_entry_size(e) > kMaxEntryBytes)
            return util::err(fmt::format("Failed to unpack archive: entry too large: {}", name));
        // Keeps only the read, write and execute bits: 04755 becomes 0755.
        archive_entry_set_perm(e, archive_entry_perm(e) & 0777);
        archive_entry_set_uid(e, ::getuid());
        archive_entry_set_gid(e, ::getgid());
        const fs::path dest = root / name;
        archive_entry_set_pathname(e, dest.c_str());
        const int w = archive_write_header(out.get(), e);
        if (w < ARCHIVE_WARN) {
            // An entry refused for its path (through a link, "..") is left
            // out; anything else ends the unpacking.
            if (w == ARCHIVE_FAILED && archive_errno(out.get()) == -1 /* ARCHIVE_ERRNO_MISC, not in the public header */) continue;
            return util::err(fmt::format("Failed to unpack archive: {}", archive_error_string(out.get())));
        }
        if (type == AE_IFLNK && !hardlink) links_made.push_back(dest);
        // Hard links share the data of the file they name, and folders, links and empty files have
        // none to copy.
        if (!hardlink && type == AE_IFREG && archive_entry_size(e) > 0) {
            auto c = copy_data(in.get(), out.get());
            if (!c) return util::err("Failed to unpack archive: " + c.error());
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return util::err(fmt::format("Failed to unpack archive: {}", archive_error_string(out.get())));
    }
    // Second look at the links on disk: one that resolves outside goes.
    for (const auto& l : links_made) {
        // The check on names treats each component as a plain folder. If one is itself a link, the
        // target may lead elsewhere, which shows only once all links exist and are resolved on
        // disk.
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(l, ec);
        if (ec || !within(root, real)) fs::remove(l, ec);
    }
    return {};
}

// ---- the install lock ----------------------------------------------------------------

class InstallLock {
public:
    explicit InstallLock(const fs::path& file) {
        // Close-on-exec keeps child programs from inheriting the descriptor, which would keep the
        // lock alive after this object is gone. Each lock object opens the file anew, and flock
        // ties the lock to that opening, so threads of one process exclude each other as well.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            // Blocks until the other install is done; a signal that interrupts the wait only
            // starts it again.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~InstallLock() {
        // Closing the descriptor releases the lock. The file itself stays, so that later installs
        // lock the same one.
        if (fd_ >= 0) ::close(fd_);
    }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Looks at the name itself without following it, so a link with a missing target counts as
// present.
bool has_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir_followed(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

util::Status copy_file_with_mode(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return util::err(util::os_error_text(ec));
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return util::err(util::os_error_text(errno));
    // Set explicitly, because a file that already existed at the destination may have other
    // permissions. The mask drops set-id bits.
    if (::chmod(to.c_str(), st.st_mode & 0777) != 0) return util::err(util::os_error_text(errno));
    return {};
}

// Recurses with depth 0 for the top folder. Links are followed, so a linked folder is copied as a
// real one. Existing files are overwritten, but extra files at the destination stay; a caller that
// wants an exact copy must empty it first.
util::Status copy_tree(const fs::path& from, const fs::path& to, int depth) {
    // A loop of links inside the tree would otherwise never end.
    if (depth > 64) return util::err(util::os_error_text(ELOOP));
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return util::err(util::os_error_text(ec));
    fs::directory_iterator it(from, ec);
    if (ec) return util::err(util::os_error_text(ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return util::err(util::os_error_text(ec));
        const fs::path src = it->path();
        const fs::path dst = to / src.filename();
        if (is_dir_followed(src)) {
            KV_TRY(copy_tree(src, dst, depth + 1));
        } else {
            fs::create_directories(dst.parent_path(), ec);
            if (ec) return util::err(util::os_error_text(ec));
            KV_TRY(copy_file_with_mode(src, dst));
        }
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop without
    // reaching the check inside it. This one catches that case.
    if (ec) return util::err(util::os_error_text(ec));
    return {};
}

}  // namespace

bool allowed_url(const std::string& url) {
    const auto parts = split_url(url);
    if (!parts) return false;
    return parts->scheme == "https" || (parts->scheme == "http" && loopback_host(parts->host));
}

util::Status copy_dir_recursive(const fs::path& from, const fs::path& to) { return copy_tree(from, to, 0); }

Locations locations(const shell::AppHandle& app) {
    Locations l;
    l.resource_dir = app.resource_dir();
    l.data_dir = app.app_data_dir();
    l.path_value = env_or("PATH", "");
    l.api_base = env_or("KELVRA_CPAN_API", kDefaultApi);
    l.ca_file = env_or("KELVRA_CA_FILE", "");
    return l;
}

util::Result<fs::path> ensure_exiftool(const Locations& where) {
    // A missing resource folder is an error at once, before PATH is tried. A missing data folder
    // matters only when the search gets as far as installing.
    if (!where.resource_dir) return util::err("no resource dir");
    const fs::path bundled = *where.resource_dir / "bin" / "exiftool";
    struct stat st {};
    if (::stat(bundled.c_str(), &st) == 0) {
        ::chmod(bundled.c_str(), 0755);  // best effort: a read-only bundle still runs
        return absolute_path(bundled);
    }
    // PATH may hold relative folders, so the hit is made absolute to keep the promise in the
    // header.
    if (auto found = util::process::find_on_path("exiftool", where.path_value)) return absolute_path(*found);
    if (!where.data_dir) return util::err("no app data dir");
    return install_exiftool(*where.data_dir, where.api_base, where.ca_file);
}

util::Result<fs::path> ensure_exiftool(const shell::AppHandle& app) { return ensure_exiftool(locations(app)); }

util::Result<std::string> ensure_exiftool_impl(const shell::AppHandle& app) {
    auto r = ensure_exiftool(app);
    if (!r) return std::move(r).take_error();
    return util::process::text_lossy(r->string());
}

util::Result<fs::path> install_exiftool(const fs::path& data_dir, const std::string& api_base,
                                        const std::string& ca_file) {
    std::error_code ec;
    const fs::path bin_given = absolute_path(data_dir) / "bin";
    fs::create_directories(bin_given, ec);
    if (ec) return util::err(util::os_error_text(ec));
    // The real path: the unpacker refuses paths through links, ours included.
    const fs::path bin = fs::canonical(bin_given, ec);
    if (ec) return util::err(util::os_error_text(ec));

    // Two installs at once would unpack over each other.
    InstallLock lock(bin.parent_path() / "exiftool-install.lock");
    if (!lock.held()) return util::err(util::os_error_text(errno));

    std::string base = api_base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string body;
    const Sink collect = [&body](const char* d, size_t n) {
        body.append(d, n);
        return true;
    };
    // The record is held in memory, so its size is capped; the archive further down goes to a file
    // and has no cap, only time limits.
    auto got_release = http_get(base + kReleasePath, ca_file, Bounds{kRecordTime, kMaxRecordBytes}, collect);
    if (!got_release) return std::move(got_release).take_error();
    auto release = util::json::parse(body);
    if (!release) return std::move(release).take_error();
    const auto& rec = *release;
    if (!rec.is_object() || !rec.contains("download_url") || !rec["download_url"].is_string())
        return util::err("no download_url");
    const std::string url = rec["download_url"].get<std::string>();
    // Downloaded code runs with the user's rights: without the digest that
    // the index publishes beside the URL there is nothing to check it against.
    if (!rec.contains("checksum_sha256") || !rec["checksum_sha256"].is_string() ||
        !is_sha256_hex(rec["checksum_sha256"].get<std::string>()))
        return util::err("no checksum_sha256 in the release record: refusing to download ExifTool unverified");
    // Sha256::hex prints lower case and the comparison below is exact, so an upper-case digest in
    // the record would otherwise never match.
    const std::string want = lower(rec["checksum_sha256"].get<std::string>());
    if (!allowed_url(url)) return util::err("refusing to download ExifTool from a URL that is not https: " + url);

    // Opening with "wb" empties any archive left by an interrupted install.
    const fs::path archive = bin / "exiftool.tar.gz";
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(archive.c_str(), "wb"), std::fclose);
    if (!f) return util::err(util::os_error_text(errno));
    Sha256 sha;
    bool write_failed = false;
    // Hashes the bytes as they arrive, so the file needn't be read again. Returning false on a
    // short write makes http_get stop and report a failed download.
    auto got_body = http_get(url, ca_file, Bounds{kArchiveTime, std::nullopt}, [&](const char* d, size_t n) {
        sha.update(d, n);
        if (std::fwrite(d, 1, n, f.get()) != n) write_failed = true;
        return !write_failed;
    });
    // Closed before any result is looked at, because buffered bytes may only now reach the disk
    // and a full disk can show up here. release() keeps the smart pointer from closing the file a
    // second time.
    const bool closed = std::fclose(f.release()) == 0;
    if (!got_body) return std::move(got_body).take_error();
    if (write_failed || !closed) return util::err("Failed to write " + archive.string());
    const std::string got = sha.hex();
    // Nothing may be unpacked before this comparison passes, since the script is run further down.
    if (got != want) {
        fs::remove(archive, ec);
        return util::err(fmt::format(
            "ExifTool archive failed its integrity check: SHA-256 {} does not match the release record's {}", got,
            want));
    }

    KV_TRY(unpack_tar_gz(archive, bin));

    std::optional<fs::path> dist;
    fs::directory_iterator it(bin, ec);
    if (ec) return util::err(util::os_error_text(ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return util::err(util::os_error_text(ec));
        const fs::path p = it->path();
        const std::string name = util::process::text_lossy(p.filename().string());
        if (name.rfind("Image-ExifTool-", 0) != 0 || !is_dir_followed(p)) continue;
        // The script is moved out of its release folder at the end of an install, while the folder
        // stays. A folder left by an earlier version therefore lacks "exiftool" and is passed over
        // in favour of the one just unpacked.
        if (!has_entry(p / "exiftool") || !has_entry(p / "lib")) continue;
        dist = p;
        // Removed first so that modules of an older version don't mix with the new ones. An error
        // here is dropped; creating and copying the folder report their own.
        fs::remove_all(bin / "lib", ec);
        ec.clear();
        fs::create_directories(bin / "lib", ec);
        if (ec) return util::err(util::os_error_text(ec));
        KV_TRY(copy_dir_recursive(p / "lib", bin / "lib"));
        break;
    }
    if (ec) return util::err(util::os_error_text(ec));
    fs::remove(archive, ec);
    if (!dist) return util::err("exiftool script not found");

    const fs::path script = bin / "exiftool";
    // Replaces an existing script in one step. If the rename fails, a copy does the job, and the
    // original is then removed so that this folder isn't mistaken for a fresh one next time.
    if (::rename((*dist / "exiftool").c_str(), script.c_str()) != 0) {
        KV_TRY(copy_file_with_mode(*dist / "exiftool", script));
        fs::remove(*dist / "exiftool", ec);
    }
    if (::chmod(script.c_str(), 0755) != 0) return util::err(util::os_error_text(errno));

    util::process::Options opts;
    // A trial run, judged by exit status alone, so that an install whose script can't run is
    // reported now rather than at first use.
    auto ver = util::process::run({script.string(), "-ver"}, opts);
    if (!ver) return std::move(ver).take_error();
    if (!ver->success()) return util::err("bootstrapped ExifTool failed to run");
    // Built on the folder as the caller gave it, not on the canonical path used while unpacking.
    return bin_given / "exiftool";
}

util::Result<std::string> exiftool_version(const fs::path& exe) {
    const auto limit = util::process::tool_timeout(kReadTimeout);
    auto run = run_batched(exe, {"-ver"}, limit);
    if (!run) return util::err("ExifTool could not be started: " + run.error());
    if (auto why = abnormal_end_text(*run, limit); !why.empty()) return util::err(why);
    // Trims, then keeps the text up to the first newline: "abc\ndef" gives "abc". With no newline,
    // find returns npos and substr keeps everything.
    auto first_line = [](const std::string& bytes) {
        const std::string text = util::unicode::trim(util::process::text_lossy(bytes));
        return text.substr(0, text.find('\n'));
    };
    // The first line of the error output explains a failure best; the bare status is used only
    // when that output is empty.
    if (!run->success()) {
        const std::string why = first_line(run->err);
        return util::err(why.empty() ? fmt::format("ExifTool exited with status {}", run->status) : why);
    }
    const std::string version = first_line(run->out);
    if (version.empty()) return util::err("ExifTool printed no version");
    return version;
}

}  // namespace commands::exiftool

namespace commands {

void register_exiftool(CommandTable& t) {
    // Both names share one handler, so "check_exiftool" can also start a download when no copy is
    // found. The reply is the path as text.
    for (const char* name : {"check_exiftool", "ensure_exiftool"}) {
        t.add(name, Runs::Async, [](const Args&, const shell::AppHandle& app) -> Reply {
            auto r = exiftool::ensure_exiftool_impl(app);
            if (!r) return util::err(r.error());
            return Json(*r);
        });
    }
    // Off the main thread: a broken ExifTool may take its whole time limit.
    t.add("get_exiftool_version", Runs::Async, [](const Args&, const shell::AppHandle& app) -> Reply {
        // Finds ExifTool by the same route as the two commands above, so asking for the version
        // may install it first.
        auto exe = exiftool::ensure_exiftool(app);
        if (!exe) return util::err("ExifTool not found: " + exe.error());
        auto v = exiftool::exiftool_version(*exe);
        if (!v) return util::err("Failed to get ExifTool version: " + v.error());
        return Json(*v);
    });
}

}  // namespace commands

#include "commands/previews.hpp"
#include "util/json_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "commands/debug.hpp"
#include "commands/exiftool.hpp"
#include "commands/exiftool_batch.hpp"
#include "commands/families.hpp"
#include "commands/previews_image.hpp"
#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/process.hpp"
#include "util/siphash.hpp"

namespace commands::previews {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const PreviewReadyEvent& e) {
    nlohmann::ordered_json j;
    j["session"] = e.session;
    j["path"] = e.path;
    j["preview_path"] = util::json::opt(e.preview_path);
    j["error"] = util::json::opt(e.error);
    j["done"] = e.done;
    j["total"] = e.total;
    return j;
}

nlohmann::ordered_json to_json(const PreviewCacheInfo& i) {
    nlohmann::ordered_json j;
    j["files"] = i.files;
    j["bytes"] = i.bytes;
    j["path"] = i.path;
    return j;
}

namespace {

// Text from outside (tool output, file names) as valid UTF-8, each bad
// sequence replaced by U+FFFD.
std::string utf8_lossy(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        size_t len = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            min = 0x10000;
        }
        bool ok = len != 0 && i + len <= n;
        uint32_t cp = ok ? (c & (0xFF >> (len + 1))) : 0;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skip one byte, then whatever continuation bytes follow it.
            ++i;
            for (size_t k = 1; k < len && i < n && (p[i] & 0xC0) == 0x80; ++k) ++i;
        }
    }
    return out;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// One lock per preview name: two renders of the same photo state and size
// would otherwise share one work file, and the pruning would delete a work
// file that is still being written.
class NameLocks {
public:
    std::shared_ptr<std::mutex> get(const std::string& name) {
        std::lock_guard<std::mutex> lk(mu_);
        for (auto it = locks_.begin(); it != locks_.end();) {
            if (it->second.expired()) {
                it = locks_.erase(it);
            } else {
                ++it;
            }
        }
        auto& slot = locks_[name];
        auto m = slot.lock();
        if (!m) {
            m = std::make_shared<std::mutex>();
            slot = m;
        }
        return m;
    }

private:
    std::mutex mu_;
    std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

NameLocks& name_locks() {
    static NameLocks locks;
    return locks;
}

// The preview name a work file belongs to: its name up to the first ".jpg".
std::string preview_name_of(const std::string& file_name) {
    const auto p = file_name.find(".jpg");
    return p == std::string::npos ? file_name : file_name.substr(0, p + 4);
}

// Runs `fn` unless `name` is the work file of a render still in progress in
// this process; returns whether `fn` ran. Other files always run it.
template <class F>
bool unless_busy_work_file(const std::string& name, F&& fn) {
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "part") {
        fn();
        return true;
    }
    auto mu = name_locks().get(preview_name_of(name));
    std::unique_lock<std::mutex> idle(*mu, std::try_to_lock);
    if (!idle.owns_lock()) return false;
    fn();
    return true;
}

bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& p) {
    ::unlink(p.c_str());
}


// Moves a cached preview's modification time to now, so the size cap of the
// pruning removes the least recently used previews first.
void touch(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
    ::close(fd);
}

// `text` with every `from` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// What ExifTool is given for a photo: a link under the photo's own name
// (ExifTool tells raw formats apart by the extension), in a folder of its
// own, to the photo as this process opened it ("/proc/{pid}/fd/{n}").
// ExifTool, which opens what it is given without further ado, then reads
// that very file, also when something else (a FIFO, where it would wait
// for a writer until its time limit) has taken the photo's name since. The
// image tool is ours and checks what it opens itself. Without a link (no
// temporary folder), ExifTool gets the photo's path.
class ToolPath {
public:
    ToolPath(const util::file_io::OpenedFile& photo, const std::string& abs_photo) : photo_(abs_photo) {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kelvra-photo-XXXXXX";
        if (!::mkdtemp(dir.data())) return;
        const std::string link = dir + "/" + fs::path(abs_photo).filename().string();
        const std::string target = fmt::format("/proc/{}/fd/{}", ::getpid(), photo.fd());
        if (::symlink(target.c_str(), link.c_str()) != 0) {
            ::rmdir(dir.c_str());
            return;
        }
        dir_ = dir;
        link_ = link;
    }
    ~ToolPath() {
        if (dir_.empty()) return;
        ::unlink(link_.c_str());
        ::rmdir(dir_.c_str());
    }
    ToolPath(const ToolPath&) = delete;
    ToolPath& operator=(const ToolPath&) = delete;

    const std::string& path() const { return link_.empty() ? photo_ : link_; }
    // A tool's text with the photo's own path in place of the link.
    std::string restore(const std::string& text) const { return replace_all(text, link_, photo_); }

private:
    std::string photo_, dir_, link_;
};

// The in-process way: libvips decoding JPEG, PNG and TIFF only, from the
// photo as it was opened; its texts name `photo`.
util::Status render_with_library(const util::file_io::OpenedFile& opened, const std::string& photo,
                                 const fs::path& work, uint32_t target_px) {
    namespace img = commands::previews::image;
    char head[16];
    ssize_t got;
    do {
        got = ::pread(opened.fd(), head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return util::err("Failed to detect image format: " + util::os_error_text(errno));

    const std::string name = opened.proc_path();
    img::Format format = img::sniff_file(name);
    if (format == img::Format::Unknown) format = img::format_from_extension(photo);
    if (format == img::Format::Unknown)
        return util::err("Failed to decode image: The image format could not be determined");
    if (format == img::Format::Other) return util::err("Failed to decode image: The image format is not supported");

    auto decoded = img::load_scaled(name, target_px, img::Fit::Within);
    if (!decoded) return util::err("Failed to decode image: " + replace_all(decoded.error(), name, photo));

    const int out = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return util::err("Failed to create preview: " + util::os_error_text(errno));
    auto st = img::encode_jpeg_to_fd(decoded->get(), out, 80);
    const int close_rc = ::close(out);
    if (!st) return util::err("Failed to encode preview: " + st.error());
    if (close_rc != 0) return util::err("Failed to encode preview: " + util::os_error_text(errno));
    return {};
}

// Whether a way's result is a picture, decoded to its end: an embedded
// preview can be a few bytes of text, and a file that is no picture must not
// reach the cache under a preview's name. `what` names the result in the
// text. Decoding at an eighth of the size reads every byte of a JPEG at a
// fraction of the cost.
util::Status check_picture(const fs::path& file, uint32_t target_px, const std::string& what) {
    namespace img = commands::previews::image;
    if (img::sniff_file(file.string()) == img::Format::Unknown) return util::err(what + " is not an image");
    auto decoded = img::load_scaled(file.string(), std::max<uint32_t>(1, target_px / 8), img::Fit::Down);
    if (!decoded) return util::err(what + " cannot be decoded: " + decoded.error());
    return {};
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string utf8_path(const fs::path& p) {
    return utf8_lossy(p.string());
}

// ---- rendering ------------------------------------------------------------------

util::Result<fs::path> cache_dir(const shell::AppHandle& app) {
    std::error_code ec;
    fs::path base = app.app_cache_dir();
    if (base.empty()) return util::err("Failed to resolve cache directory: no cache folder for this user");
    // Tools receive this path; a relative one would depend on their folder.
    base = fs::absolute(base, ec);
    if (ec) return util::err("Failed to resolve cache directory: " + util::os_error_text(ec));
    const fs::path dir = base / "previews";
    fs::create_directories(dir, ec);
    if (ec) return util::err("Failed to create preview cache: " + util::os_error_text(ec));
    return dir;
}

bool is_raw(const std::string& path) {
    static const char* const kRaw[] = {"dng", "arw", "cr2", "cr3", "nef", "nrw", "orf", "rw2", "raf",
                                       "pef", "srw", "srf", "sr2", "crw", "mrw", "3fr", "fff", "iiq",
                                       "mef", "mos", "erf", "kdc", "dcr", "x3f", "rwl"};
    const std::string name = fs::path(path).filename().string();
    const auto dot = name.find_last_of('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    if (utf8_lossy(ext) != ext) return false;
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::any_of(std::begin(kRaw), std::end(kRaw), [&](const char* r) { return ext == r; });
}

uint64_t cache_key(const std::string& path, uint64_t file_size, uint64_t mtime_sec, uint32_t target_px) {
    util::SipHash13 h;
    h.write(path);
    h.write_u8(0xFF);
    h.write_u64_le(file_size);
    h.write_u64_le(mtime_sec);
    h.write_u32_le(target_px);
    return h.finish();
}

std::string preview_file_name(uint64_t key, uint32_t target_px) {
    return fmt::format("{:016x}_{}.jpg", key, target_px);
}

std::string sips_program() {
    if (const char* env = std::getenv("KELVRA_SIPS"); env && *env) return env;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = exe.parent_path() / "kelvra-sips";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return "kelvra-sips";
}

util::Status extract_embedded(const fs::path& exiftool, const std::string& photo, const fs::path& out) {
    std::string error = "No embedded preview found";
    const auto limit = util::process::tool_timeout(commands::exiftool::kReadTimeout);
    // ExifTool runs in its own folder: the photo path must not depend on ours.
    const std::string abs_photo = photo.empty() || photo[0] == '/' ? photo : fs::absolute(photo).string();
    for (const char* tag : {"-PreviewImage", "-JpgFromRaw", "-ThumbnailImage"}) {
        auto run = commands::exiftool::run_batched(exiftool, {"-b", tag, abs_photo}, limit);
        if (!run) return util::err("Failed to run ExifTool: " + run.error());
        // A photo that stalls ExifTool would stall it on the next tag too.
        if (auto why = commands::exiftool::abnormal_end_text(*run, limit); !why.empty()) return util::err(why);
        if (run->success() && !run->out.empty()) {
            auto st = util::file_io::write_file(out.string(), run->out, 0644);
            if (!st) return util::err("Failed to write preview: " + st.error());
            return {};
        }
        const std::string text = trim(utf8_lossy(run->err));
        if (!text.empty()) error = text;
    }
    return util::err(error);
}

// A run of the image tool: below the window, within its time limit.
util::process::Options sips_options() {
    util::process::Options opts;
    opts.nice = kRenderNice;
    opts.timeout = util::process::tool_timeout(kSipsTimeout);
    return opts;
}

void downscale_in_place(const fs::path& file, uint32_t target_px) {
    util::process::Options opts = sips_options();
    opts.capture = false;
    (void)util::process::run({sips_program(), "-Z", std::to_string(target_px), fs::absolute(file).string()}, opts);
}

util::Result<fs::path> generate_preview_impl(const shell::AppHandle& app, const std::string& path, uint32_t target_px) {
    struct stat exists {};
    if (::stat(path.c_str(), &exists) != 0) return util::err("File does not exist: " + path);
    auto dir = cache_dir(app);
    if (!dir) return util::err(dir.error());
    // Opened once, without waiting (a FIFO would keep every reader waiting
    // forever, a device reading forever): every way reads this file, and its
    // information is this file's, whatever takes the photo's name meanwhile.
    util::file_io::Refusal refusal = util::file_io::Refusal::None;
    auto opened = util::file_io::open_regular(path, &refusal);
    if (!opened) {
        if (refusal == util::file_io::Refusal::NotRegular || refusal == util::file_io::Refusal::Folder)
            return util::err("Not a regular file: " + path);
        return util::err("File not found: " + opened.error());
    }
    const struct stat& st = opened->status();

    const uint64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
    const std::string name =
        preview_file_name(cache_key(path, static_cast<uint64_t>(st.st_size), mtime, target_px), target_px);
    const fs::path preview = *dir / name;
    const fs::path work = *dir / (name + ".part");

    if (path_exists(preview)) {
        touch(preview);
        return preview;
    }
    auto mu = name_locks().get(name);
    std::lock_guard<std::mutex> hold(*mu);
    // Another call may have finished this very preview while we waited.
    if (path_exists(preview)) {
        touch(preview);
        return preview;
    }

    remove_quietly(work);
    std::vector<std::string> errors;
    // Tools get absolute paths, so a photo named like an option stays a file.
    const std::string abs_photo = fs::absolute(path).string();
    bool done = false;

    if (is_raw(path)) {
        auto exiftool = commands::exiftool::ensure_exiftool(app);
        const ToolPath exiftool_photo(*opened, abs_photo);
        if (!exiftool) {
            errors.push_back("exiftool: " + exiftool.error());
        } else if (auto ex = extract_embedded(*exiftool, exiftool_photo.path(), work); !ex) {
            errors.push_back("embedded: " + exiftool_photo.restore(ex.error()));
        } else {
            downscale_in_place(work, target_px);
            if (auto pic = check_picture(work, target_px, "The embedded preview"); !pic) {
                errors.push_back("embedded: " + pic.error());
                remove_quietly(work);
            } else {
                done = true;
            }
        }
    }

    bool tool_ran_out_of_time = false;
    if (!done) {
        const util::process::Options opts = sips_options();
        auto run = util::process::run({sips_program(), "-Z", std::to_string(target_px), "-s", "format", "jpeg", "-s",
                                       "formatOptions", "80", abs_photo, "--out", work.string()},
                                      opts);
        if (!run) {
            errors.push_back("sips: Failed to run sips: " + run.error());
        } else if (run->timed_out) {
            tool_ran_out_of_time = true;
            errors.push_back("sips: " + util::process::timeout_text("sips", *opts.timeout));
        } else if (run->success() && path_exists(work)) {
            if (auto pic = check_picture(work, target_px, "The image tool's output"); !pic) {
                errors.push_back("sips: " + pic.error());
                remove_quietly(work);
            } else {
                done = true;
            }
        } else {
            std::string text = trim(utf8_lossy(run->err));
            if (text.empty()) text = trim(utf8_lossy(run->out));
            errors.push_back("sips: " + text);
        }
    }

    if (!done) {
        // What the image tool could not finish in its time, the same decoder
        // would not finish here either, where nothing can stop it: the
        // photo's render slot and its memory would be held for as long.
        auto lib = tool_ran_out_of_time
                       ? util::Status(util::err("Not tried: the image tool ran out of time on this photo"))
                       : render_with_library(*opened, path, work, target_px);
        if (!lib) {
            errors.push_back("image: " + lib.error());
            remove_quietly(work);
            return util::err(join(errors, "; "));
        }
    }

    if (::rename(work.c_str(), preview.c_str()) != 0)
        return util::err("Failed to finalise preview: " + util::os_error_text(errno));
    return preview;
}

// ---- parallel rendering -----------------------------------------------------------

namespace {

// Memory that one render may take at most: a 24-megapixel photo at 1600 px
// peaks near 100 MB in the image tool; large TIFFs that can't shrink while
// loading take more.
constexpr uint64_t kRenderMemoryBudget = 512ULL << 20;

uint64_t available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024;
    return 0;
}

std::counting_semaphore<>& render_slots() {
    static std::counting_semaphore<> slots(static_cast<std::ptrdiff_t>(render_parallelism()));
    return slots;
}

}  // namespace

size_t render_parallelism() {
    static const size_t n = [] {
        // The cores this process may run on (a container or taskset may
        // give it fewer than the machine has).
        cpu_set_t set;
        CPU_ZERO(&set);
        const size_t cores = ::sched_getaffinity(0, sizeof set, &set) == 0
                                 ? static_cast<size_t>(std::max(1, CPU_COUNT(&set)))
                                 : std::max(1u, std::thread::hardware_concurrency());
        const uint64_t mem = available_memory();
        const size_t by_memory = mem == 0 ? cores : static_cast<size_t>(std::max<uint64_t>(1, mem / kRenderMemoryBudget));
        return std::min(cores, by_memory);
    }();
    return n;
}

RenderSlot::RenderSlot() { render_slots().acquire(); }
RenderSlot::~RenderSlot() { render_slots().release(); }

// ---- cache upkeep ---------------------------------------------------------------

void log(const shell::AppHandle& app, const std::string& message) {
    commands::debug::log_with_prefix(app, "[Previews] ", message);
}

std::vector<CacheEntry> scan_cache(const fs::path& folder) {
    std::vector<CacheEntry> entries;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return entries;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const fs::path p = folder / name;
        struct stat followed {};
        if (::stat(p.c_str(), &followed) != 0 || !S_ISREG(followed.st_mode)) continue;
        struct stat own {};
        if (::lstat(p.c_str(), &own) != 0) continue;
        CacheEntry c;
        c.path = p;
        c.size = static_cast<uint64_t>(own.st_size);
        c.mtime_sec = own.st_mtim.tv_sec;
        c.mtime_nsec = own.st_mtim.tv_nsec;
        entries.push_back(std::move(c));
    }
    ::closedir(d);
    return entries;
}

util::Result<PreviewCacheInfo> get_preview_cache_info(const shell::AppHandle& app) {
    auto dir = cache_dir(app);
    if (!dir) return util::err(dir.error());
    PreviewCacheInfo info;
    for (const auto& e : scan_cache(*dir)) {
        ++info.files;
        info.bytes += e.size;
    }
    info.path = utf8_lossy(dir->string());
    return info;
}

util::Result<PreviewCacheInfo> clear_preview_cache(const shell::AppHandle& app) {
    auto dir = cache_dir(app);
    if (!dir) return util::err(dir.error());
    PreviewCacheInfo info;
    for (const auto& e : scan_cache(*dir)) {
        // A render in progress keeps its work file: it becomes a preview soon.
        bool removed = false;
        unless_busy_work_file(e.path.filename().string(), [&] { removed = ::unlink(e.path.c_str()) == 0; });
        if (!removed) continue;
        ++info.files;
        info.bytes += e.size;
    }
    info.path = utf8_lossy(dir->string());
    log(app, fmt::format("Cleared preview cache: {} files, {} bytes", info.files, info.bytes));
    return info;
}

namespace {

// The extension as the file name shows it: text after the last dot, none for
// a name whose only dot leads it.
std::string extension_of(const std::string& name) {
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

}  // namespace

void prune_preview_cache(const shell::AppHandle& app) {
    const fs::path base = app.app_cache_dir();
    if (!base.empty()) {
        const fs::path legacy = base / "thumbnails";
        if (path_exists(legacy)) {
            std::error_code ec;
            fs::remove_all(legacy, ec);
            if (ec) {
                log(app, "Could not remove legacy cache: " + util::os_error_text(ec));
            } else {
                log(app, "Removed legacy cache: " + utf8_lossy(legacy.string()));
            }
        }
    }

    auto dir = cache_dir(app);
    if (!dir) {
        log(app, "Prune skipped: " + dir.error());
        return;
    }
    const auto now = std::chrono::system_clock::now();
    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    auto entries = scan_cache(*dir);

    size_t stale = 0;
    std::vector<CacheEntry> kept;
    kept.reserve(entries.size());
    for (auto& e : entries) {
        const std::string name = e.path.filename().string();
        const bool work_file = extension_of(name) == "part";
        bool is_stale = work_file;
        if (!is_stale) {
            const int64_t mtime_ns = e.mtime_sec * 1'000'000'000 + e.mtime_nsec;
            // Age in whole seconds, so exactly 30 days is still young.
            if (mtime_ns <= now_ns && (now_ns - mtime_ns) / 1'000'000'000 > kMaxAgeSeconds) is_stale = true;
        }
        if (is_stale) {
            bool removed = false;
            // A work file whose render is still running is left to it, and
            // not counted: it is no preview yet.
            if (!unless_busy_work_file(name, [&] { removed = ::unlink(e.path.c_str()) == 0; })) continue;
            if (removed) {
                ++stale;
                continue;
            }
        }
        kept.push_back(std::move(e));
    }

    std::stable_sort(kept.begin(), kept.end(), [](const CacheEntry& a, const CacheEntry& b) {
        if (a.mtime_sec != b.mtime_sec) return a.mtime_sec < b.mtime_sec;
        return a.mtime_nsec < b.mtime_nsec;
    });
    uint64_t total = 0;
    for (const auto& e : kept) total += e.size;
    size_t over = 0;
    for (const auto& e : kept) {
        if (total <= kMaxCacheBytes) break;
        if (::unlink(e.path.c_str()) == 0) {
            total -= e.size;
            ++over;
        }
    }
    log(app, fmt::format("Prune complete: removed {} stale, {} over-size; cache now {} bytes", stale, over, total));
}

}  // namespace commands::previews

// ---- commands -------------------------------------------------------------------

namespace commands {

namespace {

// Runs a preview job; anything that escapes it rejects the call the way a
// failed blocking task does.
template <class F>
Reply as_task(F&& job) {
    try {
        return job();
    } catch (const std::exception& e) {
        return util::err(std::string("Preview task failed: ") + e.what());
    } catch (...) {
        return util::err("Preview task failed: unknown error");
    }
}

}  // namespace

void register_previews(CommandTable& t) {
    namespace pv = commands::previews;

    t.add("get_preview", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto path = a.get<std::string>("path");
        const auto px = a.get<uint32_t>("targetPx");
        return as_task([&]() -> Reply {
            auto r = pv::generate_preview_impl(app, path, px);
            if (!r) return util::err(r.error());
            return Json(pv::utf8_path(*r));
        });
    });

    t.add("generate_previews", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto paths = a.get<std::vector<std::string>>("paths");
        const auto px = a.get<uint32_t>("targetPx");
        const auto session = a.get<std::string>("session");
        pv::log(app, fmt::format("Generating {} previews at {}px (session {})", paths.size(), px, session));
        return as_task([&]() -> Reply {
            const auto start = std::chrono::steady_clock::now();
            Json map = Json::object();
            // Rendered by up to one worker per render slot, announced here in
            // request order as soon as a photo and every one before it are done.
            std::vector<std::optional<util::Result<std::filesystem::path>>> results(paths.size());
            std::mutex mu;
            std::condition_variable cv;
            std::exception_ptr failure;
            std::atomic<size_t> next{0};
            std::atomic<bool> stop{false};
            const auto work = [&] {
                for (;;) {
                    const size_t i = next.fetch_add(1);
                    if (i >= paths.size() || stop.load()) return;
                    try {
                        pv::RenderSlot slot;
                        auto r = pv::generate_preview_impl(app, paths[i], px);
                        std::lock_guard<std::mutex> lk(mu);
                        results[i] = std::move(r);
                    } catch (...) {
                        std::lock_guard<std::mutex> lk(mu);
                        if (!failure) failure = std::current_exception();
                    }
                    cv.notify_all();
                }
            };
            std::vector<std::jthread> workers;
            const size_t count = std::min(paths.size(), pv::render_parallelism());
            for (size_t w = 0; w < count; ++w) workers.emplace_back(work);
            for (size_t i = 0; i < paths.size(); ++i) {
                std::unique_lock<std::mutex> lk(mu);
                cv.wait(lk, [&] { return results[i].has_value() || failure; });
                if (!results[i]) {
                    stop.store(true);
                    lk.unlock();
                    workers.clear();  // joins
                    std::rethrow_exception(failure);
                }
                auto r = std::move(*results[i]);
                lk.unlock();
                pv::PreviewReadyEvent ev;
                ev.session = session;
                ev.path = paths[i];
                ev.done = i + 1;
                ev.total = paths.size();
                if (r) {
                    ev.preview_path = pv::utf8_path(*r);
                    map[paths[i]] = *ev.preview_path;
                } else {
                    pv::log(app, fmt::format("Preview failed for {}: {}", paths[i], r.error()));
                    ev.error = r.error();
                }
                app.emit("preview-ready", Json(pv::to_json(ev)));
            }
            workers.clear();
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            pv::log(app, fmt::format("Generated {}/{} previews in {} ms", map.size(), paths.size(), ms));
            return map;
        });
    });

    t.add("get_preview_cache_info", Lane::previews, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto r = pv::get_preview_cache_info(app);
        if (!r) return util::err(r.error());
        return Json(pv::to_json(*r));
    });

    t.add("clear_preview_cache", Lane::previews, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto r = pv::clear_preview_cache(app);
        if (!r) return util::err(r.error());
        return Json(pv::to_json(*r));
    });
}

}  // namespace commands

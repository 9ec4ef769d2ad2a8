/*
 * Puts complete files in place in one step and clears away the partial ones whose writer died. A
 * WorkFile owns a descriptor and a path from create_beside until commit renames the file or the
 * destructor removes it. The paths this process holds open sit in one set behind a mutex; is_stale
 * consults it for names carrying the process's own id and asks the kernel about other ids.
 * create_file first tries an unnamed file that it links at the end. Notes reuse the work file
 * naming to lead a later run to folders with leftovers.
 */
#include "util/work_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <unordered_set>

#include "util/file_io.hpp"
#include "util/os_error.hpp"

namespace util::work_file {

namespace fs = std::filesystem;

namespace {

// The work files this process has open: only they are live among the ones
// that carry its own process id (an earlier run may have had the same id).
std::mutex live_mutex;
// The returned reference is unguarded, so callers must hold live_mutex for as long as they use it,
// as is_live and set_live do.
std::unordered_set<std::string>& live() {
    static std::unordered_set<std::string> s;
    return s;
}

bool is_live(const fs::path& p) {
    std::lock_guard<std::mutex> g(live_mutex);
    return live().count(p.string()) != 0;
}

void set_live(const fs::path& p, bool on) {
    std::lock_guard<std::mutex> g(live_mutex);
    if (on) {
        live().insert(p.string());
    } else {
        live().erase(p.string());
    }
}

// Caps a work name at 96 bytes: a dot, 64 of the target's name, a dot, up to 9 pid digits, a dot,
// 16 hex digits and ".tmp". Targets that agree in their first 64 bytes therefore share the same
// start.
constexpr size_t kNameStart = 64;

std::string name_start(const fs::path& target) {
    return target.filename().string().substr(0, kNameStart);
}

// An empty string fails, so a name with nothing between two of its dots is not taken for a work
// file.
bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Lower case only, matching the {:016x} that create_beside formats with.
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

}  // namespace

// Parsed from the right, because the target's own name may contain dots:
// ".data.json.4321.00000000000000ff.tmp" gives the tail "00000000000000ff", then the pid 4321, and
// leaves "data.json" as the start. The outputs are written only when the whole name fits.
bool is_work_file_name(std::string_view name, std::string* target_start, pid_t* writer) {
    constexpr std::string_view suffix = ".tmp";
    // The length must exceed the suffix's, or the subtraction two steps below would wrap around
    // for a name that is just ".tmp".
    if (name.size() < 2 || name.front() != '.' || name.size() <= suffix.size() ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    std::string_view rest = name.substr(1, name.size() - 1 - suffix.size());
    const size_t tail_dot = rest.rfind('.');
    if (tail_dot == std::string_view::npos) return false;
    const std::string_view tail = rest.substr(tail_dot + 1);
    if (tail.size() > 16 || !all_of(tail, is_hex)) return false;
    rest = rest.substr(0, tail_dot);
    const size_t pid_dot = rest.rfind('.');
    if (pid_dot == std::string_view::npos || pid_dot == 0) return false;
    const std::string_view pid = rest.substr(pid_dot + 1);
    // Nine digits stay below 2^31, so std::stol cannot throw and the value fits a 32-bit pid_t.
    if (pid.size() > 9 || !all_of(pid, is_digit)) return false;
    if (target_start) *target_start = std::string(rest.substr(0, pid_dot));
    if (writer) *writer = static_cast<pid_t>(std::stol(std::string(pid)));
    return true;
}

bool is_stale(const fs::path& work_file) {
    pid_t writer = 0;
    if (!is_work_file_name(work_file.filename().string(), nullptr, &writer)) return false;
    // Signalling our own id would always succeed, so our own names are looked up in the live set
    // instead.
    if (writer == ::getpid()) return !is_live(work_file);
    // Of such ids only 0 can come out of the parser. It must not reach kill, where 0 means the
    // caller's whole process group and would look alive.
    if (writer <= 0) return true;
    // EPERM: the process runs under another account, and is alive.
    return ::kill(writer, 0) != 0 && errno == ESRCH;
}

std::vector<std::string> remove_stale(const fs::path& dir, const std::optional<std::string>& target_name) {
    if (!target_name) return remove_stale_if(dir, [](const std::string&) { return true; });
    // Cut as name_start cuts it; otherwise a target name longer than 64 bytes would never match
    // its own work files.
    const std::string wanted = target_name->substr(0, kNameStart);
    return remove_stale_if(dir, [&wanted](const std::string& start) { return start == wanted; });
}

std::vector<std::string> remove_stale_if(const fs::path& dir, const std::function<bool(const std::string&)>& wanted) {
    // An empty folder becomes ".", as in create_beside, so both build the same path text and the
    // live set recognises the file.
    const fs::path folder = dir.empty() ? fs::path(".") : dir;
    std::vector<std::string> removed;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return removed;
    while (const dirent* e = ::readdir(d)) {
        std::string start;
        if (!is_work_file_name(e->d_name, &start)) continue;
        if (!wanted(start)) continue;
        const fs::path p = folder / e->d_name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link or folder that happens to bear a work
        // file's name is left alone.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!is_stale(p)) continue;
        // A file that cannot be removed, or that another sweep removed first, is left out of the
        // result without an error.
        if (::unlink(p.c_str()) == 0) removed.emplace_back(e->d_name);
    }
    ::closedir(d);
    return removed;
}

WorkFile::WorkFile(WorkFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
    // A moved-from path has no specified content. It is cleared explicitly because release takes a
    // non-empty path as a file to delete.
    o.path_.clear();
    o.fd_ = -1;
}

WorkFile& WorkFile::operator=(WorkFile&& o) noexcept {
    // Without this test a self-move would delete the file it is meant to keep.
    if (this != &o) {
        release();
        path_ = std::move(o.path_);
        fd_ = o.fd_;
        o.path_.clear();
        o.fd_ = -1;
    }
    return *this;
}

WorkFile::~WorkFile() {
    release();
}

void WorkFile::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        // Only after the unlink: in the other order a sweep in another thread could find the file
        // still there and take it for a leftover.
        set_live(path_, false);
        path_.clear();
    }
}

Result<WorkFile> WorkFile::create_beside(const fs::path& target, mode_t mode, bool sweep) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // The same folder as the target, since rename cannot cross file systems.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (sweep) remove_stale(dir, target.filename().string());
    const std::string start = name_start(target);
    // Only a name collision is retried, each time with a fresh random number; any other error ends
    // the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = dir / fmt::format(".{}.{}.{:016x}.tmp", start, ::getpid(), rng());
        // Registered before it exists, so a sweep in another thread never
        // takes it for a leftover.
        set_live(candidate, true);
        // O_EXCL refuses a name that already exists, even as a symbolic link, so no other writer's
        // file is ever opened here.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            WorkFile w;
            w.path_ = candidate;
            w.fd_ = fd;
            return w;
        }
        // Saved first, because set_live may change errno.
        const int e = errno;
        set_live(candidate, false);
        if (e != EEXIST) return err(os_error_text(e));
    }
    return err(os_error_text(EEXIST));
}

// Flush, close, rename, flush the folder: each step runs only if it still makes sense after the
// ones before, and the first error is the one reported.
Status WorkFile::commit(const fs::path& target, bool durable) {
    int e = 0;
    if (durable && ::fsync(fd_) != 0) e = errno;
    if (::close(fd_) != 0 && e == 0) e = errno;
    // Cleared even when close failed, so that release does not close a number another thread may
    // have been given since.
    fd_ = -1;
    if (e == 0 && ::rename(path_.c_str(), target.c_str()) != 0) e = errno;
    if (e != 0) {
        release();
        return err(os_error_text(e));
    }
    set_live(path_, false);
    // The work name is gone after the rename; an empty path tells the destructor there is nothing
    // to remove.
    path_.clear();
    // An error from this flush comes after the rename, when the target already has the new
    // content.
    if (durable) return flush_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
    return {};
}

Status replace_file(const fs::path& target, std::string_view data, const ReplaceOptions& options) {
    auto w = WorkFile::create_beside(target, options.mode, options.sweep);
    if (!w) return err(w.error());
    // An early return here destroys w, which removes the partly written work file.
    KV_TRY(file_io::write_all(w->fd(), data));
    return w->commit(target, options.durable);
}

Result<bool> create_file(const fs::path& target, std::string_view data, const ReplaceOptions& options) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    auto as_work_file = [&]() -> Result<bool> {
        KV_TRY(replace_file(target, data, options));
        return true;
    };
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, options.mode);
    if (fd < 0) {
        const int e = errno;
        // These codes mean O_TMPFILE itself is not available, EISDIR coming from kernels that see
        // only a folder opened for writing. Errors such as EACCES are reported instead.
        if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL) return as_work_file();
        return err(os_error_text(e));
    }
    auto fail = [fd](int e) -> Result<bool> {
        ::close(fd);
        return err(os_error_text(e));
    };
    if (auto st = file_io::write_all(fd, data); !st) {
        ::close(fd);
        return std::move(st).take_error();
    }
    // Flushed before linking, so the name does not appear ahead of its data.
    if (options.durable && ::fsync(fd) != 0) return fail(errno);
    // Linked through its descriptor's name under /proc: linkat's AT_EMPTY_PATH
    // would need a privilege the app does not have.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Unlike rename, linkat refuses an existing name with EEXIST, which becomes the result false.
    // The /proc entry is a symbolic link, hence AT_SYMLINK_FOLLOW.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EEXIST) return false;
        // ENOENT can also mean that the target's folder has vanished; only a missing /proc leads
        // to the other way of writing.
        if (e == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return as_work_file();
        return err(os_error_text(e));
    }
    if (::close(fd) != 0) return err(os_error_text(errno));
    if (options.durable) KV_TRY(flush_folder(dir));
    return true;
}

// ---- notes ----------------------------------------------------------------------

namespace {

constexpr const char* kNoteName = "work";
// A note holds one path; anything longer is no note of ours.
constexpr size_t kMaxNote = 64 * 1024;

}  // namespace

Result<Note> Note::create(const fs::path& notes_dir, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(notes_dir, ec);
    if (ec) return err(os_error_text(ec));
    // No sweep: the stale notes beside it are remove_noted_stale's to read.
    auto file = WorkFile::create_beside(notes_dir / kNoteName, 0600, false);
    if (!file) return err(file.error());
    // Stored absolute, because the process that reads the note may run in another working folder.
    const fs::path absolute = fs::absolute(target, ec);
    if (ec) return err(os_error_text(ec));
    KV_TRY(file_io::write_all(file->fd(), absolute.string()));
    Note n;
    // Never committed: the note keeps its work name until the Note is destroyed, which deletes it.
    n.file_ = std::move(file).value();
    return n;
}

// Names are collected before anything is deleted, so the folder does not change while readdir
// walks it.
std::vector<fs::path> remove_noted_stale(const fs::path& notes_dir) {
    std::vector<fs::path> removed;
    std::vector<fs::path> notes;
    DIR* d = ::opendir(notes_dir.c_str());
    if (!d) return removed;
    while (const dirent* e = ::readdir(d)) {
        std::string start;
        if (is_work_file_name(e->d_name, &start) && start == kNoteName) notes.push_back(notes_dir / e->d_name);
    }
    ::closedir(d);
    for (const auto& note : notes) {
        struct stat st {};
        if (::lstat(note.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !is_stale(note)) continue;
        // A note cut short by its writer's end names no folder: it just goes.
        const auto text = file_io::read_regular_file(note, kMaxNote);
        if (text && !text->empty() && (*text)[0] == '/' && text->find('\0') == std::string::npos) {
            const fs::path target(*text);
            // The leftovers go before the note, so a run interrupted in between still finds the
            // note next time.
            for (const auto& name : remove_stale(target.parent_path(), target.filename().string()))
                removed.push_back(target.parent_path() / name);
        }
        ::unlink(note.c_str());
    }
    return removed;
}

Status flush_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    int e = 0;
    if (::fsync(fd) != 0) e = errno;
    ::close(fd);
    // EINVAL is how a file system says it cannot sync a folder, which is not treated as a failure.
    if (e != 0 && e != EINVAL) return err(os_error_text(e));
    return {};
}

}  // namespace util::work_file

#include "storage/folder_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "util/os_error.hpp"

namespace storage {

namespace fs = std::filesystem;

FolderLock::FolderLock(FolderLock&& o) noexcept : fd_(o.fd_) {
    o.fd_ = -1;
}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
    if (this != &o) {
        release();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

FolderLock::~FolderLock() {
    release();
}

void FolderLock::release() {
    // Closing the only descriptor of the opened file lets go of its lock.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

std::string failed(int e) {
    return "Failed to lock the data folder: " + util::os_error_text(e);
}

// A lock file whose name now leads elsewhere (removed, or replaced, while
// this process waited) locks nothing another process would see.
bool still_named(int fd, const fs::path& file) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// One byte of the file for each store. A descriptor that can only read
// takes a read lock, which still keeps every writer out (and a process that
// can't write the file can't write the stores either).
int try_lock(int fd, Store store, bool writable) {
    struct flock fl {};
    fl.l_type = writable ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(store);
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

util::Result<FolderLock> FolderLock::acquire(const fs::path& dir, Store store, std::chrono::milliseconds wait) {
    const fs::path file = dir / kLockFileName;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // Not through a link: the lock is this folder's own file.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        bool writable = fd >= 0;
        // A lock file that can only be read still locks (see try_lock).
        if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            const int e = errno;
            struct stat st {};
            if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return FolderLock();
            return util::err(failed(e));
        }
        for (;;) {
            if (try_lock(fd, store, writable) == 0) break;
            const int e = errno;
            if (e == EINTR) continue;
            if (e != EAGAIN && e != EACCES) {
                ::close(fd);
                // Nothing to lock with here: go on as a lone process would.
                if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL) return FolderLock();
                return util::err(failed(e));
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                return util::err(fmt::format(
                    "Failed to lock the data folder: another window of the app (or another program) has held it for "
                    "{} s; try again once it is done",
                    std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
        if (still_named(fd, file)) return FolderLock(fd);
        ::close(fd);
    }
}

}  // namespace storage

#include "storage/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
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
    // Closing the only descriptor of the opened file lets go of its flock.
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

}  // namespace

util::Result<FolderLock> FolderLock::acquire(const fs::path& dir, std::chrono::milliseconds wait) {
    const fs::path file = dir / kLockFileName;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // Not through a link: the lock is this folder's own file.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        // A flock needs no write access: a lock file that can only be read still locks.
        if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            const int e = errno;
            struct stat st {};
            if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return FolderLock();
            return util::err(failed(e));
        }
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
            const int e = errno;
            if (e == EINTR) continue;
            if (e != EWOULDBLOCK) {
                ::close(fd);
                // Nothing to lock with here: go on as a lone process would.
                if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS) return FolderLock();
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

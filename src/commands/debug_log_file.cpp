#include "commands/debug_log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_io.hpp"
#include "util/os_error.hpp"

namespace commands::debug {

namespace fs = std::filesystem;

namespace {

// Opens `path` for appending and records which file it is: the descriptor,
// or minus the system's error number.
int open_at(const fs::path& path, int extra_flags, dev_t& dev, ino_t& ino) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | extra_flags, 0666);
    if (fd < 0) return -errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    dev = st.st_dev;
    ino = st.st_ino;
    return fd;
}

}  // namespace

LogFile::Open::~Open() {
    close();
}

void LogFile::Open::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

util::Result<LogFile> LogFile::create(const fs::path& path) {
    auto o = std::make_unique<Open>();
    const int fd = open_at(path, O_TRUNC, o->dev, o->ino);
    if (fd < 0) return util::err(util::os_error_text(-fd));
    o->fd = fd;
    return LogFile(path, std::move(o));
}

util::Result<int> LogFile::current() const {
    Open& o = *open_;
    if (o.fd >= 0) {
        // One stat per entry, in place of an open and a close: the name
        // still leads to the file held open, or the held one is let go.
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0 && st.st_dev == o.dev && st.st_ino == o.ino) return o.fd;
        o.close();
    }
    int fd = open_at(path_, 0, o.dev, o.ino);
    if (fd == -ENOENT) {
        // The folder went with the file: make it again rather than lose the entry.
        std::error_code ec;
        fs::create_directories(path_.parent_path(), ec);
        fd = open_at(path_, 0, o.dev, o.ino);
    }
    if (fd < 0) return util::err(util::os_error_text(-fd));
    o.fd = fd;
    return fd;
}

util::Status LogFile::append(std::string_view text) const {
    if (!open_) return util::err(util::os_error_text(EBADF));
    std::lock_guard<std::mutex> g(open_->mu);
    auto fd = current();
    if (!fd) return std::move(fd).take_error();
    auto st = util::file_io::write_all(*fd, text);
    if (!st) open_->close();
    return st;
}

util::Status LogFile::truncate() const {
    if (!open_) return util::err(util::os_error_text(EBADF));
    std::lock_guard<std::mutex> g(open_->mu);
    auto fd = current();
    if (!fd) return std::move(fd).take_error();
    if (::ftruncate(*fd, 0) != 0) return util::err(util::os_error_text(errno));
    return {};
}

}  // namespace commands::debug

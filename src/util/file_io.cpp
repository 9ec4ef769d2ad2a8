/*
 * Reads and writes whole files through raw descriptors and turns errno into the error text of the
 * result. Reading goes through open_regular, which checks the type on the open descriptor, so that
 * check and read concern the same file. OpenedFile then owns that descriptor and closes it on each
 * way out of the reader.
 */
#include "util/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <unistd.h>

#include "util/os_error.hpp"

namespace util::file_io {

Status write_all(int fd, std::string_view data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            // A signal that came before anything was written leaves `off` as it is, so the same
            // range is tried again.
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        off += static_cast<size_t>(n);
    }
    return {};
}

Status write_file(const std::string& path, std::string_view data, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return err(os_error_text(errno));
    auto st = write_all(fd, data);
    // The error of close is reported only when the writing succeeded, so the caller sees the first
    // failure.
    if (::close(fd) != 0 && st.ok()) return err(os_error_text(errno));
    return st;
}

OpenedFile& OpenedFile::operator=(OpenedFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        // The -1 left in `o` keeps its destructor from closing the descriptor that now belongs
        // here.
        fd_ = std::exchange(o.fd_, -1);
        st_ = o.st_;
    }
    return *this;
}

OpenedFile::~OpenedFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string OpenedFile::proc_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

Result<OpenedFile> open_regular(const std::filesystem::path& p, Refusal* refusal) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return err(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the cause is saved first.
        const int e = errno;
        ::close(fd);
        return err(os_error_text(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (refusal) *refusal = S_ISDIR(st.st_mode) ? Refusal::Folder : Refusal::NotRegular;
        return err(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    return OpenedFile(fd, st);
}

Result<std::string> read_regular_file(const std::filesystem::path& p, size_t max_bytes, Refusal* refusal,
                                      struct stat* opened) {
    auto file = open_regular(p, refusal);
    if (!file) return err(file.error());
    const int fd = file->fd();
    const struct stat& st = file->status();
    if (opened) *opened = st;
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        if (refusal) *refusal = Refusal::TooLarge;
        return err(os_error_text(EFBIG));
    }
    std::string out;
    out.resize(static_cast<size_t>(st.st_size));
    size_t off = 0;
    // The size from fstat is only a first guess: reading goes on until read returns 0, so a file
    // that grew or shrank meanwhile, or one that reports size 0, still gives its real content.
    for (;;) {
        // One byte past the bound tells a file that grew beyond it.
        if (off == out.size()) out.resize(std::min(out.size() + 4096, max_bytes + 1));
        const ssize_t n = ::read(fd, out.data() + off, out.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) break;
        off += static_cast<size_t>(n);
        if (off > max_bytes) {
            if (refusal) *refusal = Refusal::TooLarge;
            return err(os_error_text(EFBIG));
        }
    }
    out.resize(off);
    return out;
}

}  // namespace util::file_io

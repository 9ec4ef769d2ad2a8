#include "util/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "util/os_error.hpp"

namespace util::file_io {

Status write_all(int fd, std::string_view data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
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
    if (::close(fd) != 0 && st.ok()) return err(os_error_text(errno));
    return st;
}

Result<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return err(os_error_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace util::file_io

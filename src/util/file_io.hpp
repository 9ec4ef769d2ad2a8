// Whole-file reads and writes with the system's error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <sys/types.h>

#include "util/result.hpp"

namespace util::file_io {

// Writes all of `data` to `fd`, retrying short writes and interruptions.
Status write_all(int fd, std::string_view data);

// Creates or truncates `path` (mode before the umask) and writes `data`; a
// failed close counts as a failed write.
Status write_file(const std::string& path, std::string_view data, mode_t mode = 0666);

// Why `read_regular_file` or `open_regular` refused a file it could open.
enum class Refusal { None, NotRegular, Folder, TooLarge };

// A file opened for reading and found to be a regular one; closed with the
// object. Whoever reads through it reads that file, whatever takes its name
// afterwards.
class OpenedFile {
public:
    OpenedFile() = default;
    OpenedFile(int fd, const struct stat& st) : fd_(fd), st_(st) {}
    OpenedFile(OpenedFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), st_(o.st_) {}
    OpenedFile& operator=(OpenedFile&& o) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile();

    int fd() const { return fd_; }
    const struct stat& status() const { return st_; }
    // The file as this process can open it again by name: "/proc/self/fd/{fd}".
    std::string proc_path() const;

private:
    int fd_ = -1;
    struct stat st_ {};
};

// Opens `p` for reading without waiting: O_NONBLOCK, so that a FIFO returns
// at once instead of blocking until a writer comes. What was opened must be a
// regular file: anything else is refused, a folder with EISDIR's text and
// `refusal` Folder, a FIFO or a device with EINVAL's and NotRegular.
Result<OpenedFile> open_regular(const std::filesystem::path& p, Refusal* refusal = nullptr);

// The whole content of a regular file: anything else (a FIFO, which would
// block the caller forever, or a device such as /dev/zero, which never ends)
// is refused with EINVAL's text, a folder with EISDIR's, and a file larger
// than `max_bytes` with EFBIG's. `refusal` tells these cases apart, as
// open_regular does.
// `opened`, when given, receives the status of the file that was read.
Result<std::string> read_regular_file(const std::filesystem::path& p, size_t max_bytes = SIZE_MAX - 1,
                                      Refusal* refusal = nullptr, struct stat* opened = nullptr);

}  // namespace util::file_io

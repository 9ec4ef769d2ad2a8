// Whole-file reads and writes with the system's error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "util/result.hpp"

namespace util::file_io {

// Writes all of `data` to `fd`, retrying short writes and interruptions.
Status write_all(int fd, std::string_view data);

// Creates or truncates `path` (mode before the umask) and writes `data`; a
// failed close counts as a failed write.
Status write_file(const std::string& path, std::string_view data, mode_t mode = 0666);

// Why `read_regular_file` refused a file it could open.
enum class Refusal { None, NotRegular, TooLarge };

// The whole content of a regular file: anything else (a FIFO, which would
// block the caller forever, or a device such as /dev/zero, which never ends)
// is refused with EINVAL's text, a folder with EISDIR's, and a file larger
// than `max_bytes` with EFBIG's. `refusal` tells these cases apart.
// `opened`, when given, receives the status of the file that was read.
Result<std::string> read_regular_file(const std::filesystem::path& p, size_t max_bytes = SIZE_MAX - 1,
                                      Refusal* refusal = nullptr, struct stat* opened = nullptr);

}  // namespace util::file_io

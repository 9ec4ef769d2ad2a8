// Whole-file reads and writes with the system's error texts.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/result.hpp"

namespace util::file_io {

// Writes all of `data` to `fd`, retrying short writes and interruptions.
Status write_all(int fd, std::string_view data);

// Creates or truncates `path` (mode before the umask) and writes `data`; a
// failed close counts as a failed write.
Status write_file(const std::string& path, std::string_view data, mode_t mode = 0666);

// The whole content of `path`.
Result<std::string> read_file(const std::string& path);

}  // namespace util::file_io

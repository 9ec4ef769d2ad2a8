#include "util/os_error.hpp"

#include <cstring>

namespace util {

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may not be in buf.
    const char* s = strerror_r(err, buf, sizeof buf);
    return std::string(s) + " (os error " + std::to_string(err) + ")";
}

}  // namespace util

// The system's error text: "{description} (os error {number})".
#pragma once

#include <cstring>
#include <string>
#include <system_error>

namespace util {

std::string os_error_text(int err);
inline std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

}  // namespace util

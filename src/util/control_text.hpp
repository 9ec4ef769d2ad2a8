// Text made safe to put on one line of a log: nothing in it can end the
// line or start another, or steer a terminal.
#pragma once

#include <string>
#include <string_view>

namespace util {

// `text` with every control character written out: line feed, carriage
// return and tab as "\n", "\r" and "\t", the other C0 controls, DEL and the
// C1 controls (U+0080 to U+009F, NEL among them) and the line and paragraph
// separators (U+2028, U+2029) as "\u" and four hexadecimal digits, and a byte
// that is not part of valid UTF-8 as "\x" and two. Everything else, other
// scripts included, stays as it is.
std::string escape_controls(std::string_view text);

}  // namespace util

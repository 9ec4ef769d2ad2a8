/*
 * Rewrites a text for one log line in a single pass: each step asks utf8_sequence for the length
 * and code point at the current byte, then copies, names or hex-escapes that sequence.
 */
#include "util/control_text.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace util {

namespace {

bool is_control(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t n = utf8_sequence(text, i, cp);
        // Length 0 marks a byte that starts no valid sequence; moving on by one byte lets decoding
        // resume right after it.
        if (n == 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (!is_control(cp)) {
            out.append(text.substr(i, n));
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else {
            out += fmt::format("\\u{:04x}", cp);
        }
        i += n;
    }
    return out;
}

}  // namespace util

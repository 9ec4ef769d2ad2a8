/*
 * Decodes UTF-8 one code point at a time and builds validation, repair and whitespace trimming on
 * that single decoder. Callers pass a position that the decoder moves forward on success and on
 * failure alike, so their loops end on malformed input too. Trimming and line splitting return
 * views that own no text, so the source buffer must outlive them.
 */
#include "storage/text_util.hpp"

namespace storage::text {

namespace {
// Lies above 0x10FFFF, so no decoded character can equal it, and is_unicode_space rejects it,
// which makes trim stop at a malformed byte.
constexpr uint32_t kBad = 0xFFFFFFFF;
}

// Requires i < s.size(). A failure skips one byte only, so a valid character right after a broken
// sequence is still found. E2 82 AC gives 0x02, then 0x82, then 0x20AC, and moves i by 3.
uint32_t next_code_point(std::string_view s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    size_t n;
    uint32_t cp;
    uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 1;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return kBad;
    }
    for (size_t k = 1; k <= n; ++k) {
        if (i + k >= s.size()) {
            ++i;
            return kBad;
        }
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return kBad;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The lead byte alone cannot rule out overlong forms, surrogates or values past the Unicode
    // range: E0 80 AF decodes to 0x2F, below the 0x800 minimum for three bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kBad;
    }
    i += n + 1;
    return cp;
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // ASCII runs are the common case.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        if (next_code_point(s, i) == kBad) return false;
    }
    return true;
}

// Valid text is copied unchanged; otherwise 61 FF FE 62 becomes "a", one U+FFFD, "b".
std::string lossy_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    size_t i = 0;
    bool last_bad = false;
    while (i < s.size()) {
        const size_t start = i;
        const uint32_t cp = next_code_point(s, i);
        if (cp == kBad) {
            // One replacement character per run of stray bytes.
            if (!last_bad) out += "\xEF\xBF\xBD";
            last_bad = true;
            continue;
        }
        last_bad = false;
        out.append(s.substr(start, i - start));
    }
    return out;
}

// clang-format off
bool is_unicode_space(uint32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}
// clang-format on

std::string_view trim(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        size_t i = b;
        if (!is_unicode_space(next_code_point(s, i))) break;
        b = i;
    }
    size_t e = s.size();
    while (e > b) {
        // Step back to the start of the last code point.
        size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
        size_t i = start;
        const uint32_t cp = next_code_point(s, i);
        // The code point must end exactly at e: for 20 80 the step back reaches the space, which
        // ends one byte early, so the stray 80 is kept.
        if (i != e || !is_unicode_space(cp)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    for_each_line(s, [&](std::string_view line) { out.push_back(line); });
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a longer suffix
    // and make substr throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace storage::text

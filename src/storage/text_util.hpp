// Small text helpers of the preset files: UTF-8 checks, white space trimming
// as Unicode defines white space, and line splitting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace storage::text {

bool is_valid_utf8(std::string_view s);
// Invalid bytes become U+FFFD, one per maximal invalid sequence.
std::string lossy_utf8(std::string_view s);
inline std::string lossy_path(const std::filesystem::path& p) {
    return lossy_utf8(p.native());
}

// Decodes the code point at `i` and advances `i`; an invalid byte gives
// 0xFFFFFFFF and advances by one.
uint32_t next_code_point(std::string_view s, size_t& i);

bool is_unicode_space(uint32_t cp);
std::string_view trim(std::string_view s);

// Lines ending at "\n", a "\r" right before it dropped; a last line without
// "\n" counts, an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view s);

// The same lines handed to `fn` one at a time, with nothing kept per line.
template <class F>
void for_each_line(std::string_view s, F&& fn) {
    size_t start = 0;
    while (start < s.size()) {
        const size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            fn(s.substr(start));
            return;
        }
        size_t end = nl;
        if (end > start && s[end - 1] == '\r') --end;
        fn(s.substr(start, end - start));
        start = nl + 1;
    }
}

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace storage::text

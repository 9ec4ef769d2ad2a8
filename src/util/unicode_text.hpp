// Unicode-aware text helpers on ICU: White_Space trimming and splitting,
// full default lower-casing, alphanumeric tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util::unicode {

// Trims characters of the Unicode White_Space set at both ends.
std::string trim(std::string_view s);
// Pieces between runs of White_Space, empty ones dropped.
std::vector<std::string> split_white(std::string_view s);
// Default full lower-case mapping (root locale; final sigma applies).
std::string to_lower(std::string_view s);
// Letters and numbers of any script (Alphabetic, or a Nd/Nl/No number).
bool is_alphanumeric(char32_t c);
bool is_white_space(char32_t c);
// Canonical composition (NFC): an "é" typed as "e" and a combining accent
// (as macOS keyboards give it) becomes the one precomposed "é". A text that
// is not well-formed UTF-8 is returned as it is.
std::string nfc(std::string_view s);

}  // namespace util::unicode

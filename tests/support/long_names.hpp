// Preset names of 300 characters in several scripts: longer, as file names,
// than a file system takes, whichever way the writers spell them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// `count` characters, taking `units` (one character each) in turn.
inline std::string characters(const std::vector<std::string>& units, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += units[i % units.size()];
    return out;
}

// {what, name}: Latin with marks that fold to one and to two letters, CJK,
// emoji, and Latin letters between CJK ones; none ends in white space (the
// reader trims values).
inline std::vector<std::pair<std::string, std::string>> long_names() {
    return {
        {"latin", characters({"K", "o", "d", "a", "k", " ", "\xC3\x89", "l", "a", "n", " ", "\xC3\x86", "\xC3\x9F", "-", "\xC3\xB8"}, 300)},
        {"cjk", characters({"\xE5\x86\x99", "\xE7\x9C\x9F", "\xE6\xA9\x9F"}, 300)},
        {"emoji", characters({"\xF0\x9F\x93\xB7", "\xF0\x9F\x8E\x9E"}, 300)},
        {"latin between cjk", characters({"a", "\xE5\x86\x99"}, 300)},
    };
}

}  // namespace testing_support

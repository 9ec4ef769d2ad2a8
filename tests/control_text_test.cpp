// Log text on one line: every control character written out, the rest kept.
#include "util/control_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ControlText, EveryControlIsWrittenOutAndOtherTextStays) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text: a/b (c) [d] 100%", "plain text: a/b (c) [d] 100%"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"col\tcol", "col\\tcol"},
        {std::string("nul\0here", 8), "nul\\u0000here"},
        {"\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
        {"del\x7f", "del\\u007f"},
        {"next\u0085line", "next\\u0085line"},
        {"sep\u2028par\u2029", "sep\\u2028par\\u2029"},
        {"Caf\u00e9 \u5199\u771f \U0001F39E", "Caf\u00e9 \u5199\u771f \U0001F39E"},
        {"back\\slash", "back\\slash"},
        {"bad \xff byte, cut \xe2\x82", "bad \\xff byte, cut \\xe2\\x82"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::escape_controls(c.in), c.out) << c.in;
    // Nothing that comes out holds a byte that ends or starts a line.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string escaped = util::escape_controls(all);
    EXPECT_EQ(escaped.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
}

}  // namespace

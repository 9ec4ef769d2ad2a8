/*
 * Trims, splits, lower-cases and composes UTF-8 text with ICU's character data. trim() and
 * split_white() decode to code points but cut their results out of the original bytes by the spans
 * kept in Cp, so malformed bytes inside come through untouched. to_lower() and nfc() build new
 * text, each with a shortcut for input that needs no conversion.
 */
#include "util/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/bytestream.h>
#include <unicode/utf8.h>

#include "util/utf8.hpp"

namespace util::unicode {

namespace {
// Code points of `s` with their byte spans; malformed bytes read as U+FFFD.
struct Cp {
    char32_t c;
    // Byte offsets into the source text, with the end exclusive.
    size_t begin;
    size_t end;
};
std::vector<Cp> code_points(std::string_view s) {
    std::vector<Cp> out;
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(s.size());
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        // Moves i past the sequence and sets c negative when it is malformed; i advances by at
        // least one byte, so the loop ends.
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        if (c < 0) c = 0xFFFD;
        out.push_back({static_cast<char32_t>(c), static_cast<size_t>(start), static_cast<size_t>(i)});
    }
    return out;
}
}  // namespace

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphanumeric(char32_t c) {
    const UChar32 u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    // Decimal digits are not Alphabetic, so '5' is recognised by its category instead.
    const int8_t t = u_charType(u);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string trim(std::string_view s) {
    const auto cps = code_points(s);
    size_t b = 0, e = cps.size();
    while (b < e && is_white_space(cps[b].c)) ++b;
    while (e > b && is_white_space(cps[e - 1].c)) --e;
    if (b == e) return {};
    // For " ab " b is 1 and e is 3, so bytes 1 and 2 are kept.
    return std::string(s.substr(cps[b].begin, cps[e - 1].end - cps[b].begin));
}

std::vector<std::string> split_white(std::string_view s) {
    std::vector<std::string> out;
    const auto cps = code_points(s);
    size_t i = 0;
    while (i < cps.size()) {
        while (i < cps.size() && is_white_space(cps[i].c)) ++i;
        // White space at the end leads here with no piece begun. Past this check j moves at least
        // once, so cps[j - 1] below is valid.
        if (i == cps.size()) break;
        size_t j = i;
        while (j < cps.size() && !is_white_space(cps[j].c)) ++j;
        out.emplace_back(s.substr(cps[i].begin, cps[j - 1].end - cps[i].begin));
        i = j;
    }
    return out;
}

std::string to_lower(std::string_view s) {
    // Plain ASCII is the common case and needs no ICU round trip.
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result independent of the user's language: 'I' becomes 'i' even
    // under Turkish settings.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string nfc(std::string_view s) {
    if (!util::is_utf8(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !n) return std::string(s);
    const icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
    // Most names are composed already (all of ASCII is): no copy through UTF-16.
    if (n->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(s);
    // The check above may have left a failure in status, and ICU calls do nothing when handed one.
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
    n->normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(s);
    return out;
}

}  // namespace util::unicode

// The preset text file reader: any bytes in, a record out, never a crash.
// What the writer makes of a record read back must be a fixed point: read
// and written once more it gives the same text, so no value can turn into
// lines or keys of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/preset_file.hpp"
#include "storage/storage.hpp"
#include "storage/text_util.hpp"
#include "util/unicode_text.hpp"

namespace pf = storage::preset_file;

template <class Format, class Parse>
static std::string read_and_write(std::string_view text, Format format, Parse parse, std::string_view file) {
    const auto parsed = parse(text, file);
    auto p = parsed.preset;
    if (parsed.created) p.created = *parsed.created;
    if (parsed.modified) p.modified = *parsed.modified;
    return format(p);
}

template <class Format, class Parse>
static void check(std::string_view text, Format format, Parse parse, std::string_view file) {
    const std::string once = read_and_write(text, format, parse, file);
    const std::string twice = read_and_write(once, format, parse, file);
    if (once != twice) std::abort();
}

template <class Format, class Parse>
static void keeps_unknown(std::string_view text, std::string_view kind, Format format, Parse parse) {
    const std::string file = std::string(kind) + "_x.txt";
    const std::string written = read_and_write(text, format, parse, file);
    const std::string unknown = pf::unknown_lines(kind, text);
    const std::string rewritten = written + unknown;
    if (read_and_write(rewritten, format, parse, file) != written) std::abort();
    if (pf::unknown_lines(kind, rewritten) != unknown) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)storage::text::lossy_utf8(text);
    (void)storage::text::trim(text);
    // A bounded name part is a start of the whole one, within the bound
    // ("unnamed" aside), and never ends in "_".
    const std::string whole = pf::sanitize_name(text);
    const size_t bound = size == 0 ? 1 : data[0] % 40 + 1;
    const std::string part = pf::sanitize_name(text, bound);
    if (part != "unnamed" && (part.size() > bound || whole.compare(0, part.size(), part) != 0 || part.back() == '_'))
        std::abort();
    // The file name does not depend on how the name's accents were typed.
    if (pf::sanitize_name(util::unicode::nfc(text)) != whole) std::abort();
    // The loader hands over valid UTF-8 only, and no file beyond its bound.
    if (size > storage::kMaxPresetFileBytes || !storage::text::is_valid_utf8(text)) return 0;
    (void)pf::parse_stamp(text);
    check(text, pf::format_film, pf::parse_film, "film_x.txt");
    check(text, pf::format_lens, pf::parse_lens, "lens_x.txt");
    check(text, pf::format_camera, pf::parse_camera, "camera_x.txt");
    // A rewrite keeps the lines the reader does not know: they change
    // nothing it reads, and a second rewrite keeps the same ones.
    keeps_unknown(text, "film", pf::format_film, pf::parse_film);
    keeps_unknown(text, "lens", pf::format_lens, pf::parse_lens);
    keeps_unknown(text, "camera", pf::format_camera, pf::parse_camera);
    // A save replies the stored form: it must hold what the file holds.
    const auto cam = pf::parse_camera(text, "camera_x.txt").preset;
    if (pf::format_camera(pf::stored_form(cam)) != pf::format_camera(cam)) std::abort();
    const auto lens = pf::parse_lens(text, "lens_x.txt").preset;
    if (pf::format_lens(pf::stored_form(lens)) != pf::format_lens(lens)) std::abort();
    return 0;
}

#include "storage/preset_file.hpp"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <vector>

#include "storage/text_util.hpp"
#include "util/unicode_text.hpp"

namespace storage::preset_file {

using models::DateTime;

namespace {

// Folding of the letters with marks that file names spell in ASCII; a
// letter missing here becomes "_" like any other character.
// clang-format off
const char* fold_letter(uint32_t cp) {
    switch (cp) {
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5:
        case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5: return "a";
        case 0xC6: case 0xE6: return "ae";
        case 0xC7: case 0xE7: case 0x106: case 0x107: case 0x10C: case 0x10D: return "c";
        case 0x10E: case 0x10F: case 0x110: case 0x111: return "d";
        case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xE8: case 0xE9: case 0xEA: case 0xEB: return "e";
        case 0xCD: case 0xED: return "i";
        case 0x13D: case 0x13E: case 0x141: case 0x142: return "l";
        case 0xD1: case 0xF1: case 0x147: case 0x148: return "n";
        case 0xD3: case 0xD6: case 0xD8: case 0xF3: case 0xF6: case 0xF8: return "o";
        case 0x152: case 0x153: return "oe";
        case 0x158: case 0x159: return "r";
        case 0x160: case 0x161: return "s";
        case 0xDF: return "ss";
        case 0x164: case 0x165: return "t";
        case 0xDA: case 0xDC: case 0xFA: case 0xFC: return "u";
        case 0xDD: case 0xFD: return "y";
        case 0x17D: case 0x17E: return "z";
        default: return nullptr;
    }
}
// clang-format on

}  // namespace

std::string sanitize_name(std::string_view typed, size_t max_bytes) {
    const std::string composed = util::unicode::nfc(typed);
    const std::string_view name = composed;
    std::string out;
    out.reserve(name.size());
    // Where each character's spelling begins, so a cut never splits "ae".
    std::vector<size_t> starts;
    size_t i = 0;
    while (i < name.size()) {
        const uint32_t cp = text::next_code_point(name, i);
        starts.push_back(out.size());
        if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-' ||
            cp == '_') {
            out += static_cast<char>(cp);
        } else if (cp == ' ') {
            out += '_';
        } else if (const char* folded = fold_letter(cp)) {
            out += folded;
        } else {
            out += '_';
        }
    }
    const size_t b = out.find_first_not_of('_');
    if (b == std::string::npos) return "unnamed";
    size_t e = out.find_last_not_of('_') + 1;
    if (e - b > max_bytes) {
        // After the last whole character that still fits, then without the
        // "_" the cut leaves at the end.
        e = *std::prev(std::upper_bound(starts.begin(), starts.end(), b + max_bytes));
        if (e <= b) e = b + max_bytes;
        e = out.find_last_not_of('_', e - 1) + 1;
    }
    return out.substr(b, e - b);
}

size_t name_part_limit(std::string_view kind) {
    // "{kind}_" and "_{n}.txt" with n of up to ten digits.
    const size_t frame = kind.size() + 1 + 1 + 10 + 4;
    return kMaxFileNameBytes > frame ? kMaxFileNameBytes - frame : 1;
}

std::string file_name(std::string_view kind, std::string_view name) {
    std::string out(kind);
    out += '_';
    out += sanitize_name(name, name_part_limit(kind));
    out += ".txt";
    return out;
}

// ---- stamps -------------------------------------------------------------------

std::string format_stamp(const DateTime& t) {
    const auto secs = static_cast<std::time_t>(t.secs);
    std::tm tm{};
    if (!localtime_r(&secs, &tm)) return "1970-01-01 00:00:00";
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

namespace {

// Reads 1..max_digits digits at `i`.
bool read_num(std::string_view s, size_t& i, size_t max_digits, int& out) {
    size_t n = 0;
    out = 0;
    while (i < s.size() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
        out = out * 10 + (s[i] - '0');
        ++i;
        ++n;
    }
    return n > 0;
}

bool read_char(std::string_view s, size_t& i, char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
}

bool same_wall(const std::tm& tm, int y, int mo, int d, int h, int mi, int sec) {
    return tm.tm_year + 1900 == y && tm.tm_mon + 1 == mo && tm.tm_mday == d && tm.tm_hour == h && tm.tm_min == mi &&
           tm.tm_sec == sec;
}

// The one instant whose local time is the given wall time, or nothing when
// that wall time occurs twice or not at all.
std::optional<int64_t> local_to_unix(int y, int mo, int d, int h, int mi, int sec) {
    const int64_t naive = models::days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                          h * 3600 + mi * 60 + sec;
    // The offsets in force a day either side cover every candidate: zones
    // change their offset at most once within such a window.
    long offsets[2];
    for (int k = 0; k < 2; ++k) {
        const auto probe = static_cast<std::time_t>(naive + (k == 0 ? -86400 : 86400));
        std::tm tm{};
        if (!localtime_r(&probe, &tm)) return std::nullopt;
        offsets[k] = tm.tm_gmtoff;
    }
    std::optional<int64_t> found;
    int matches = 0;
    for (int k = 0; k < 2; ++k) {
        if (k == 1 && offsets[1] == offsets[0]) break;
        const auto cand = static_cast<std::time_t>(naive - offsets[k]);
        std::tm tm{};
        if (!localtime_r(&cand, &tm)) continue;
        if (same_wall(tm, y, mo, d, h, mi, sec)) {
            ++matches;
            found = cand;
        }
    }
    if (matches != 1) return std::nullopt;
    return found;
}

std::optional<DateTime> parse_local(std::string_view s) {
    size_t i = 0;
    int y, mo, d, h, mi, sec;
    if (!read_num(s, i, 4, y) || !read_char(s, i, '-') || !read_num(s, i, 2, mo) || !read_char(s, i, '-') ||
        !read_num(s, i, 2, d) || !read_char(s, i, ' ') || !read_num(s, i, 2, h) || !read_char(s, i, ':') ||
        !read_num(s, i, 2, mi) || !read_char(s, i, ':') || !read_num(s, i, 2, sec) || i != s.size())
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
    auto t = local_to_unix(y, mo, d, h, mi, sec);
    if (!t) return std::nullopt;
    return DateTime{*t, 0};
}

}  // namespace

std::optional<DateTime> parse_stamp(std::string_view value) {
    const std::string_view v = text::trim(value);
    // The shortest RFC 3339 text, "2024-01-01T10:00:00Z", is one longer than
    // the local form the writers use: a text that short is never RFC 3339,
    // and finding that out by parsing costs a thrown exception a stamp.
    constexpr size_t kShortestRfc3339 = 20;
    if (v.size() >= kShortestRfc3339)
        if (auto r = DateTime::parse_rfc3339(v)) return *r;
    return parse_local(v);
}

// ---- reading --------------------------------------------------------------------

namespace {

struct Line {
    std::string_view key;
    std::string_view value;
};

// Calls fn(key, value) for every line holding ":", in file order.
template <class F>
void for_each_pair(std::string_view text, F&& fn) {
    text::for_each_line(text, [&](std::string_view line) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        fn(text::trim(line.substr(0, colon)), text::trim(line.substr(colon + 1)));
    });
}

// A "Supported Frame Sizes" value: items split at every ", ", each trimmed.
std::vector<std::string> split_frame_sizes(std::string_view value) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t sep = value.find(", ", start);
        items.emplace_back(text::trim(value.substr(start, sep == std::string_view::npos ? sep : sep - start)));
        if (sep == std::string_view::npos) break;
        start = sep + 2;
    }
    return items;
}

// A stamp line: an unreadable value clears what an earlier line set.
void read_stamp(std::optional<DateTime>& out, std::string_view value) {
    out = parse_stamp(value);
}

// The name of a file without "Preset Name": the part after "{kind}_" and
// before ".txt", "_" read as spaces.
std::string name_from_file(std::string_view file_name, std::string_view kind) {
    std::string_view s = file_name;
    if (text::starts_with(s, kind) && s.size() > kind.size() && s[kind.size()] == '_') s.remove_prefix(kind.size() + 1);
    if (text::ends_with(s, ".txt")) s.remove_suffix(4);
    std::string out(s);
    for (char& c : out)
        if (c == '_') c = ' ';
    return out;
}

}  // namespace

Parsed<models::film::FilmPreset> parse_film(std::string_view text, std::string_view file_name) {
    Parsed<models::film::FilmPreset> out;
    auto& p = out.preset;
    bool has_name = false;
    for_each_pair(text, [&](std::string_view key, std::string_view value) {
        if (key == "Preset Name") {
            p.name = value;
            has_name = true;
        } else if (key == "Manufacturer") {
            p.manufacturer = value;
        } else if (key == "Film Name") {
            p.film_name = value;
        } else if (key == "Film Stock Type") {
            if (!value.empty()) p.film_stock_type = std::string(value);
        } else if (key == "Format") {
            p.format = value;
        } else if (key == "ISO") {
            p.iso = value;
        } else if (key == "Icon") {
            if (!value.empty()) p.icon = std::string(value);
        } else if (key == "Created") {
            read_stamp(out.created, value);
        } else if (key == "Modified") {
            read_stamp(out.modified, value);
        }
    });
    if (!has_name) p.name = name_from_file(file_name, "film");
    return out;
}

Parsed<models::lens::LensPreset> parse_lens(std::string_view text, std::string_view file_name) {
    Parsed<models::lens::LensPreset> out;
    auto& p = out.preset;
    bool has_name = false;
    for_each_pair(text, [&](std::string_view key, std::string_view value) {
        if (key == "Preset Name") {
            p.name = value;
            has_name = true;
        } else if (key == "Lens Name") {
            p.lens_name = value;
        } else if (key == "Manufacturer") {
            p.manufacturer = std::string(value);
        } else if (key == "Model") {
            p.model = std::string(value);
        } else if (key == "Focal Length Min" || key == "Focal Length") {
            p.focal_min = value;
        } else if (key == "Focal Length Max") {
            p.focal_max = std::string(value);
        } else if (key == "Aperture Max" || key == "Max Aperture") {
            p.aperture_max = value;
        } else if (key == "Aperture Min") {
            p.aperture_min = std::string(value);
        } else if (key == "Lens Serial") {
            p.lens_serial = std::string(value);
        } else if (key == "Icon") {
            p.icon = std::string(value);
        } else if (key == "Created") {
            read_stamp(out.created, value);
        } else if (key == "Modified") {
            read_stamp(out.modified, value);
        }
    });
    if (!has_name) p.name = name_from_file(file_name, "lens");
    return out;
}

Parsed<models::camera::CameraPreset> parse_camera(std::string_view text, std::string_view file_name) {
    Parsed<models::camera::CameraPreset> out;
    auto& p = out.preset;
    bool has_name = false;
    for_each_pair(text, [&](std::string_view key, std::string_view value) {
        if (key == "Preset Name") {
            p.name = value;
            has_name = true;
        } else if (key == "Camera Manufacturer") {
            p.manufacturer = value;
        } else if (key == "Camera Model") {
            p.model = value;
        } else if (key == "Camera Serial") {
            p.serial = value;
        } else if (key == "Format" || key == "Film Format") {
            p.film_format = std::string(value);
        } else if (key == "Supported Frame Sizes") {
            if (value.empty()) return;
            p.supported_frame_sizes = split_frame_sizes(value);
        } else if (key == "Interchangeable Backs") {
            std::string lower(value);
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            p.interchangeable_backs = lower == "true" || lower == "1" || lower == "yes";
        } else if (key == "Created") {
            read_stamp(out.created, value);
        } else if (key == "Modified") {
            read_stamp(out.modified, value);
        }
    });
    if (!has_name) {
        if (!p.manufacturer.empty() && !p.model.empty()) {
            p.name = p.manufacturer + " " + p.model;
        } else {
            p.name = name_from_file(file_name, "camera");
        }
    }
    return out;
}

// ---- writing ----------------------------------------------------------------------

namespace {

void line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += ": ";
    const size_t start = out.size();
    out += value;
    for (size_t i = start; i < out.size(); ++i)
        if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
    out += '\n';
}

// A value that the reader would trim to nothing is not written either: its
// line would read back as an empty value, while the same preset restored
// from a backup (where it is that empty value) gets no line, and the two
// would differ.
void line_if_set(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (value && !text::trim(*value).empty()) line(out, key, *value);
}

// The frame sizes as the reader will see them: the items as one line
// (line breaks turned into spaces), trimmed and split at ", " once. Writing
// those items gives that same line again, so what a save stores is what
// every later load returns. Empty when nothing but white space is left.
std::optional<std::string> frame_sizes_line(const std::vector<std::string>& items) {
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) joined += ", ";
        joined += items[i];
    }
    for (char& c : joined)
        if (c == '\n' || c == '\r') c = ' ';
    const std::string_view value = text::trim(joined);
    if (value.empty()) return std::nullopt;
    std::string out;
    bool first = true;
    for (const auto& item : split_frame_sizes(value)) {
        if (!first) out += ", ";
        out += item;
        first = false;
    }
    return out;
}

}  // namespace

std::string format_film(const models::film::FilmPreset& p) {
    std::string out;
    out.reserve(256);
    line(out, "Preset Name", p.name);
    line(out, "Manufacturer", p.manufacturer);
    line(out, "Film Name", p.film_name);
    line_if_set(out, "Film Stock Type", p.film_stock_type);
    line(out, "Format", p.format);
    line(out, "ISO", p.iso);
    line_if_set(out, "Icon", p.icon);
    line(out, "Created", format_stamp(p.created));
    line(out, "Modified", format_stamp(p.modified));
    return out;
}

std::string format_lens(const models::lens::LensPreset& p) {
    std::string out;
    out.reserve(320);
    line(out, "Preset Name", p.name);
    line(out, "Lens Name", p.lens_name);
    line_if_set(out, "Manufacturer", p.manufacturer);
    line_if_set(out, "Model", p.model);
    line(out, "Focal Length Min", p.focal_min);
    line_if_set(out, "Focal Length Max", p.focal_max);
    line(out, "Aperture Max", p.aperture_max);
    line_if_set(out, "Aperture Min", p.aperture_min);
    line_if_set(out, "Lens Serial", p.lens_serial);
    line_if_set(out, "Icon", p.icon);
    line(out, "Created", format_stamp(p.created));
    line(out, "Modified", format_stamp(p.modified));
    return out;
}

std::string format_camera(const models::camera::CameraPreset& p) {
    std::string out;
    out.reserve(320);
    line(out, "Preset Name", p.name);
    line(out, "Camera Manufacturer", p.manufacturer);
    line(out, "Camera Model", p.model);
    if (!p.serial.empty()) line(out, "Camera Serial", p.serial);
    line_if_set(out, "Format", p.film_format);
    if (p.supported_frame_sizes) {
        if (auto value = frame_sizes_line(*p.supported_frame_sizes)) line(out, "Supported Frame Sizes", *value);
    }
    if (p.interchangeable_backs) line(out, "Interchangeable Backs", "true");
    line(out, "Created", format_stamp(p.created));
    line(out, "Modified", format_stamp(p.modified));
    return out;
}

// ---- lines a rewrite keeps --------------------------------------------------------

namespace {

// Every key the kind's reader takes, the written ones and the ones also read.
bool known_key(std::string_view kind, std::string_view key) {
    static constexpr std::string_view kFilm[] = {"Preset Name", "Manufacturer", "Film Name", "Film Stock Type",
                                                 "Format",      "ISO",          "Icon",      "Created",
                                                 "Modified"};
    static constexpr std::string_view kLens[] = {
        "Preset Name",  "Lens Name",    "Manufacturer", "Model",        "Focal Length Min",
        "Focal Length", "Focal Length Max", "Aperture Max", "Max Aperture", "Aperture Min",
        "Lens Serial",  "Icon",         "Created",      "Modified"};
    static constexpr std::string_view kCamera[] = {"Preset Name",   "Camera Manufacturer",   "Camera Model",
                                                   "Camera Serial", "Format",                "Film Format",
                                                   "Supported Frame Sizes", "Interchangeable Backs", "Created",
                                                   "Modified"};
    auto in = [&](const auto& keys) { return std::find(std::begin(keys), std::end(keys), key) != std::end(keys); };
    if (kind == "film") return in(kFilm);
    if (kind == "lens") return in(kLens);
    return in(kCamera);
}

}  // namespace

std::string unknown_lines(std::string_view kind, std::string_view text) {
    std::string out;
    text::for_each_line(text, [&](std::string_view line) {
        // The splitter drops one "\r", and only before a "\n": a line may
        // still end in some. Kept lines end in "\n" alone, without them, so
        // that a second rewrite keeps the very same lines.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (text::trim(line).empty()) return;
        // The reader's rule: the key is the text before the first ":", trimmed.
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && known_key(kind, text::trim(line.substr(0, colon)))) return;
        out += line;
        out += '\n';
    });
    return out;
}

// ---- the stored form -------------------------------------------------------------

namespace {

template <class R, class Format, class Parse>
R stored(const R& p, Format format, Parse parse) {
    R out = parse(format(p), std::string_view()).preset;
    out.id = p.id;
    out.created = p.created;
    out.modified = p.modified;
    return out;
}

}  // namespace

models::film::FilmPreset stored_form(const models::film::FilmPreset& p) {
    return stored(p, format_film, parse_film);
}
models::lens::LensPreset stored_form(const models::lens::LensPreset& p) {
    auto out = stored(p, format_lens, parse_lens);
    out.focal_length_35mm = p.focal_length_35mm;
    return out;
}
models::camera::CameraPreset stored_form(const models::camera::CameraPreset& p) {
    return stored(p, format_camera, parse_camera);
}

}  // namespace storage::preset_file

// The preset text file: one "Key: value" line per field, file names made
// from preset names, and local wall-clock stamps.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "models/camera.hpp"
#include "models/datetime.hpp"
#include "models/film.hpp"
#include "models/lens.hpp"

namespace storage::preset_file {

// The longest file name the file systems we write to take.
constexpr size_t kMaxFileNameBytes = 255;

// The name part of a preset file name, from the name's composed form (NFC,
// so a name typed with combining accents gives the same file name as one
// typed with precomposed letters): letters with marks folded to ASCII,
// every other character but ASCII letters, digits, "-" and "_" turned into
// "_", spaces into "_", "_" trimmed from both ends, "unnamed" when empty.
// A part longer than `max_bytes` ends after the last whole character that
// fits (a folded "ae" is not split), "_" again trimmed from its end.
std::string sanitize_name(std::string_view name, size_t max_bytes = std::string_view::npos);
// The most bytes of name in a file name of the kind: "{kind}_{part}_{n}.txt"
// still fits for any clash number n the writers can reach.
size_t name_part_limit(std::string_view kind);
// "{kind}_{sanitised name}.txt", the name part bounded as above.
std::string file_name(std::string_view kind, std::string_view name);

// Local wall-clock time "%Y-%m-%d %H:%M:%S", seconds truncated.
std::string format_stamp(const models::DateTime& t);
// RFC 3339 text, or "%Y-%m-%d %H:%M:%S" local time that occurs exactly once
// (a time in the repeated or the skipped hour of a daylight-saving change is
// unreadable); anything else gives nothing.
std::optional<models::DateTime> parse_stamp(std::string_view value);

// A file's record before its stamps are settled: a stamp without a readable
// line stays empty (the loader falls back to the file's creation time).
template <class R>
struct Parsed {
    R preset;
    std::optional<models::DateTime> created;
    std::optional<models::DateTime> modified;
};

// `file_name` is the preset file's name, for a preset without "Preset Name".
// The record's `id` is left empty.
Parsed<models::film::FilmPreset> parse_film(std::string_view text, std::string_view file_name);
Parsed<models::lens::LensPreset> parse_lens(std::string_view text, std::string_view file_name);
Parsed<models::camera::CameraPreset> parse_camera(std::string_view text, std::string_view file_name);

// The file text: the kind's lines in order, optional ones only when set,
// each ending in "\n". Line breaks inside a value are written as spaces, so a
// value can never start a line of its own.
std::string format_film(const models::film::FilmPreset& p);
std::string format_lens(const models::lens::LensPreset& p);
std::string format_camera(const models::camera::CameraPreset& p);

// The lines of a stored file of the kind ("film", "lens", "camera") that its
// reader does not know (another version's keys, the user's notes), in file
// order, each ending in "\n"; blank lines are dropped. A rewrite appends
// them to the writer's lines, so that it loses nothing it did not read.
std::string unknown_lines(std::string_view kind, std::string_view text);

// The preset as a load of its file returns it: every field the file holds
// replaced by what the reader makes of the writer's text (values trimmed,
// line breaks as spaces, frame sizes split at ", "). `id`, the stamps and
// the fields that have no line (a lens's `focal_length_35mm`) stay as given.
models::film::FilmPreset stored_form(const models::film::FilmPreset& p);
models::lens::LensPreset stored_form(const models::lens::LensPreset& p);
models::camera::CameraPreset stored_form(const models::camera::CameraPreset& p);

}  // namespace storage::preset_file

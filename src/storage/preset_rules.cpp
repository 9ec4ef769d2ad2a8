/*
 * Decides whether a preset can be stored: each overload tests its kind's required fields, then
 * formats the full file text to measure its size, and an empty result means no objection.
 */
#include "storage/preset_rules.hpp"

#include <fmt/format.h>

#include "storage/preset_file.hpp"
#include "storage/storage.hpp"
#include "storage/text_util.hpp"

namespace storage {

namespace {

bool blank(std::string_view s) {
    // Spaces alone count as missing, because the reader trims values and would load such a field
    // as empty.
    return text::trim(s).empty();
}

}  // namespace

std::optional<std::string> file_size_refusal(size_t bytes) {
    // The bound is inclusive: exactly kMaxPresetFileBytes passes, one byte more is refused.
    if (bytes <= kMaxPresetFileBytes) return std::nullopt;
    return fmt::format("Preset too large: its file would take {} bytes, and a preset file holds at most {}", bytes,
                       kMaxPresetFileBytes);
}

std::optional<std::string> preset_refusal(const models::film::FilmPreset& p) {
    if (blank(p.manufacturer)) return "Missing manufacturer";
    if (blank(p.film_name)) return "Missing film name";
    if (blank(p.format)) return "Missing format";
    if (blank(p.iso)) return "Missing ISO";
    // Measures the writer's lines only; save_one appends the old file's unknown lines and checks
    // again, so a save can still be refused.
    return file_size_refusal(preset_file::format_film(p).size());
}

std::optional<std::string> preset_refusal(const models::lens::LensPreset& p) {
    if (blank(p.lens_name)) return "Missing lens name";
    if (blank(p.focal_min)) return "Missing min focal length";
    if (blank(p.aperture_max)) return "Missing max aperture";
    return file_size_refusal(preset_file::format_lens(p).size());
}

std::optional<std::string> preset_refusal(const models::camera::CameraPreset& p) {
    if (blank(p.manufacturer)) return "Missing manufacturer";
    // The serial may be empty: format_camera then writes no line for it.
    if (blank(p.model)) return "Missing model";
    return file_size_refusal(preset_file::format_camera(p).size());
}

}  // namespace storage

// What the app stores as a preset, one rule per kind, used alike by the save
// commands, the backup preview and import and the sync's pull: so that what
// a save stores, a backup of it restores and the next load reads.
//
// Required fields, each not blank after trimming white space, tested in this
// order (the first blank one gives the reason):
//   film:   manufacturer "Missing manufacturer", film_name "Missing film
//           name", format "Missing format", iso "Missing ISO";
//   lens:   lens_name "Missing lens name", focal_min "Missing min focal
//           length", aperture_max "Missing max aperture";
//   camera: manufacturer "Missing manufacturer", model "Missing model".
// Then the size: a preset whose file would be larger than the preset-file
// bound (kMaxPresetFileBytes, which the loaders skip past) is refused too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "models/camera.hpp"
#include "models/film.hpp"
#include "models/lens.hpp"

namespace storage {

// The first reason the preset can't be stored, or nothing.
std::optional<std::string> preset_refusal(const models::film::FilmPreset& p);
std::optional<std::string> preset_refusal(const models::lens::LensPreset& p);
std::optional<std::string> preset_refusal(const models::camera::CameraPreset& p);

// The reason for a preset file of `bytes` bytes, or nothing when it fits.
std::optional<std::string> file_size_refusal(size_t bytes);

}  // namespace storage

// The record readers of JSON text (backup entries) and the usage store file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/usage.hpp"
#include "models/camera.hpp"
#include "models/film.hpp"
#include "models/lens.hpp"

template <class R>
static void read_list(std::string_view text) {
    auto r = models::list_from_text<R>(text);
    if (!r) return;
    // What was read writes and reads back the same.
    const std::string again = models::to_pretty_text(*r);
    auto back = models::list_from_text<R>(again);
    if (!back || *back != *r) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read_list<models::film::FilmPreset>(text);
    read_list<models::lens::LensPreset>(text);
    read_list<models::camera::CameraPreset>(text);
    (void)models::DateTime::parse_rfc3339(text);
    if (auto s = commands::usage::parse_store(text)) (void)commands::usage::to_file_text(*s);
    return 0;
}

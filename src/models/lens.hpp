// A lens preset.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/datetime.hpp"
#include "models/preset_json.hpp"
#include "util/json_reader.hpp"

namespace models::lens {

// Focal lengths and apertures are kept as text, so nothing here compares them as numbers.
// focal_min and aperture_max are plain strings, at least an empty one, while focal_max and
// aperture_min may be absent.
struct LensPreset {
    std::string id;  // full path of the preset file
    std::string name;
    std::string lens_name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::string focal_min;
    std::optional<std::string> focal_max;
    std::optional<std::string> focal_length_35mm;  // never stored in the preset file
    std::string aperture_max;
    std::optional<std::string> aperture_min;
    std::optional<std::string> lens_serial;
    std::optional<std::string> icon;
    DateTime created;
    DateTime modified;

    LensPreset clone() const { return *this; }
    // Goes member by member, so presets that differ only in a date or in focal_length_35mm are
    // unequal.
    friend bool operator==(const LensPreset&, const LensPreset&) = default;
};

// Serves both nlohmann kinds: ordered_json keeps the keys in the order written here, plain json
// sorts them by their bytes, starting with aperture_max.
template <class BasicJson>
void to_json(BasicJson& j, const LensPreset& p) {
    j = BasicJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["lens_name"] = p.lens_name;
    j["manufacturer"] = optional_json<BasicJson>(p.manufacturer);
    j["model"] = optional_json<BasicJson>(p.model);
    j["focal_min"] = p.focal_min;
    j["focal_max"] = optional_json<BasicJson>(p.focal_max);
    // Still gets its key here, null when absent, though the preset file never holds it.
    j["focal_length_35mm"] = optional_json<BasicJson>(p.focal_length_35mm);
    j["aperture_max"] = p.aperture_max;
    j["aperture_min"] = optional_json<BasicJson>(p.aperture_min);
    j["lens_serial"] = optional_json<BasicJson>(p.lens_serial);
    j["icon"] = optional_json<BasicJson>(p.icon);
    j["created"] = p.created.to_rfc3339();
    j["modified"] = p.modified.to_rfc3339();
}

// Declared in the namespace of the struct so that argument-dependent lookup can find it.
const util::json::RecordDesc<LensPreset>& record_desc(const LensPreset*);

}  // namespace models::lens

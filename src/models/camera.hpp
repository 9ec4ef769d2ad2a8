// A camera body preset.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/datetime.hpp"
#include "models/preset_json.hpp"
#include "util/json_reader.hpp"

namespace models::camera {

struct CameraPreset {
    std::string id;  // full path of the preset file
    std::string name;
    std::string manufacturer;
    std::string model;
    std::string serial;  // empty when not known
    std::optional<std::string> film_format;
    std::optional<std::vector<std::string>> supported_frame_sizes;  // empty and absent differ
    bool interchangeable_backs = false;
    DateTime created;
    DateTime modified;

    CameraPreset clone() const { return *this; }
    // Compares every field, the id and both times included, so the same camera stored under
    // another path is not equal.
    friend bool operator==(const CameraPreset&, const CameraPreset&) = default;
};

// Works with either nlohmann JSON type; with ordered_json the keys keep the order of the
// assignments below.
template <class BasicJson>
void to_json(BasicJson& j, const CameraPreset& p) {
    j = BasicJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["manufacturer"] = p.manufacturer;
    j["model"] = p.model;
    j["serial"] = p.serial;
    j["film_format"] = optional_json<BasicJson>(p.film_format);
    // An empty list is written as [] and an absent one as null, which keeps the two apart in the
    // file.
    if (p.supported_frame_sizes) {
        BasicJson list = BasicJson::array();
        for (const auto& s : *p.supported_frame_sizes) list.push_back(s);
        j["supported_frame_sizes"] = std::move(list);
    } else {
        j["supported_frame_sizes"] = nullptr;
    }
    j["interchangeable_backs"] = p.interchangeable_backs;
    j["created"] = p.created.to_rfc3339();
    j["modified"] = p.modified.to_rfc3339();
}

// The pointer only selects the overload by its type; the definition leaves it unnamed and never
// reads it, so null will do.
const util::json::RecordDesc<CameraPreset>& record_desc(const CameraPreset*);

}  // namespace models::camera

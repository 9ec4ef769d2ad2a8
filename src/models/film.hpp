// A film stock preset.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/datetime.hpp"
#include "models/preset_json.hpp"
#include "util/json_reader.hpp"

namespace models::film {

struct FilmPreset {
    std::string id;  // full path of the preset file
    std::string name;
    std::string manufacturer;
    std::string film_name;
    std::optional<std::string> film_stock_type;
    std::string iso;
    std::string format;
    std::optional<std::string> icon;
    DateTime created;
    DateTime modified;

    // The strings are held by value, so changing the copy's text leaves the original as it was.
    FilmPreset clone() const { return *this; }
    // Compares every member, id and both dates included, so the same film saved under two paths
    // counts as two different presets.
    friend bool operator==(const FilmPreset&, const FilmPreset&) = default;
};

// Every key in field order; absent values as null.
template <class BasicJson>
void to_json(BasicJson& j, const FilmPreset& p) {
    // Drops whatever j held. The order of the lines below survives only in an ordered_json; a
    // plain nlohmann::json sorts the keys and puts created first.
    j = BasicJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["manufacturer"] = p.manufacturer;
    j["film_name"] = p.film_name;
    j["film_stock_type"] = optional_json<BasicJson>(p.film_stock_type);
    j["iso"] = p.iso;
    j["format"] = p.format;
    j["icon"] = optional_json<BasicJson>(p.icon);
    j["created"] = p.created.to_rfc3339();
    j["modified"] = p.modified.to_rfc3339();
}

const util::json::RecordDesc<FilmPreset>& record_desc(const FilmPreset*);

}  // namespace models::film

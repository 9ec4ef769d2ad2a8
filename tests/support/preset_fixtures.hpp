// Presets as the page sends them, and where the data folder of a home is.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace testing_support {

inline std::filesystem::path data_folder_of(const std::filesystem::path& home) {
    return home / "Library" / "Application Support" / "Kelvra";
}

// A complete film preset, with stamps the save replaces and a key of the
// page's ("film_iso") that the record reader skips.
inline nlohmann::json film_json(const std::string& id, const std::string& name) {
    return nlohmann::json{{"id", id},
                          {"name", name},
                          {"manufacturer", "Kodak"},
                          {"film_name", "Portra 400"},
                          {"iso", "400"},
                          {"format", "35mm"},
                          {"film_iso", "ignored"},
                          {"created", "2001-01-01T00:00:00Z"},
                          {"modified", "2001-01-01T00:00:00Z"}};
}

}  // namespace testing_support

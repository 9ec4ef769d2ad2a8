// What goes into one photo: film, camera, lens and exposure details, and the
// ExifTool tag assignments that put them there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json_reader.hpp"

namespace models::metadata {

struct PhotoMetadata {
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_serial;
    std::optional<std::string> lens_name;
    std::optional<std::string> lens_manufacturer;
    std::optional<std::string> lens_serial;
    std::optional<std::string> focal_length;
    std::optional<std::string> focal_length_35mm;
    std::optional<std::string> max_aperture;
    std::optional<std::string> film_manufacturer;
    std::optional<std::string> film_name;
    std::optional<std::string> film_format;
    std::optional<std::string> film_iso;
    std::optional<std::string> film_stock_type;
    std::optional<std::string> film_stock_type_label;
    std::optional<std::string> date_time_original;
    std::optional<std::string> shutter_speed;
    std::optional<std::string> aperture_value;
    std::optional<std::string> exposure_compensation;
    std::optional<std::string> metering_mode;
    std::optional<std::string> exposure_mode;
    std::optional<std::string> white_balance;
    std::optional<std::string> flash_mode;

    // The tag assignments ("-Tag=value"), in their fixed order; 3 to 56 of them.
    std::vector<std::string> to_exiftool_args() const;
    // One line for the log: every field by name, present values quoted.
    std::string debug_text() const;
};

const util::json::RecordDesc<PhotoMetadata>& record_desc(const PhotoMetadata*);

// The camera model as written: the model alone when it already starts with
// the make (after trimming and lower-casing both), else "make model".
std::string camera_model_text(const std::optional<std::string>& make, const std::string& model);

// A list in debug notation: ["a", "b"] with quotes, backslashes and control
// characters escaped.
std::string debug_list(const std::vector<std::string>& items);

}  // namespace models::metadata

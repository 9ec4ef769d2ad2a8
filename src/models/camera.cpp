/*
 * Lists the JSON names of a camera preset beside the members they fill, as the description the
 * JSON record reader works from.
 */
#include "models/camera.hpp"

namespace models::camera {

const util::json::RecordDesc<CameraPreset>& record_desc(const CameraPreset*) {
    using util::json::field;
    // Built on the first call, which C++ makes safe between threads, and kept until the program
    // ends, so the returned reference stays good. Names and order match to_json; a field added
    // here needs a line there too.
    static const util::json::RecordDesc<CameraPreset> desc{
        "CameraPreset",
        {
            field("id", &CameraPreset::id),
            field("name", &CameraPreset::name),
            field("manufacturer", &CameraPreset::manufacturer),
            field("model", &CameraPreset::model),
            field("serial", &CameraPreset::serial),
            field("film_format", &CameraPreset::film_format),
            field("supported_frame_sizes", &CameraPreset::supported_frame_sizes),
            // The one field that may be left out of an object or a short array.
            field("interchangeable_backs", &CameraPreset::interchangeable_backs, true),
            field("created", &CameraPreset::created),
            field("modified", &CameraPreset::modified),
        }};
    return desc;
}

}  // namespace models::camera

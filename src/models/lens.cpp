/*
 * Lists the JSON keys of a lens preset and the member behind each, so that the shared reader can
 * fill a LensPreset without parsing code here. The keys and their order match to_json in the
 * header, so a new member belongs in both places.
 */
#include "models/lens.hpp"

namespace models::lens {

// Overload resolution on the pointer type is the whole use of the argument; nothing reads through
// it.
const util::json::RecordDesc<LensPreset>& record_desc(const LensPreset*) {
    using util::json::field;
    // Set up once, at the first call; later calls hand out the same table. No entry passes the
    // default flag that the manifest records give their optional fields.
    static const util::json::RecordDesc<LensPreset> desc{"LensPreset",
                                                         {
                                                             field("id", &LensPreset::id),
                                                             field("name", &LensPreset::name),
                                                             field("lens_name", &LensPreset::lens_name),
                                                             field("manufacturer", &LensPreset::manufacturer),
                                                             field("model", &LensPreset::model),
                                                             field("focal_min", &LensPreset::focal_min),
                                                             field("focal_max", &LensPreset::focal_max),
                                                             field("focal_length_35mm", &LensPreset::focal_length_35mm),
                                                             field("aperture_max", &LensPreset::aperture_max),
                                                             field("aperture_min", &LensPreset::aperture_min),
                                                             field("lens_serial", &LensPreset::lens_serial),
                                                             field("icon", &LensPreset::icon),
                                                             field("created", &LensPreset::created),
                                                             field("modified", &LensPreset::modified),
                                                         }};
    return desc;
}

}  // namespace models::lens

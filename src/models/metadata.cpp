/*
 * Turns the film, camera, lens and exposure details of one photo into ExifTool arguments, and into
 * text for the log. record_desc lets the JSON reader fill a PhotoMetadata; to_exiftool_args then
 * goes through its fields in a fixed order and adds assignments for those present, calling
 * camera_model_text so that the model doesn't repeat the make. That comparison rests on the ICU
 * helpers, which trim and lower-case both texts.
 */
#include "models/metadata.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace models::metadata {

namespace uj = util::json;

// The 23 keys follow the order of the struct and of the list in debug_text. A new field needs a
// line in each, and one in to_exiftool_args if it is to reach the photo.
const uj::RecordDesc<PhotoMetadata>& record_desc(const PhotoMetadata*) {
    using M = PhotoMetadata;
    static const uj::RecordDesc<M> d{
        "PhotoMetadata",
        {uj::field("camera_make", &M::camera_make), uj::field("camera_model", &M::camera_model),
         uj::field("camera_serial", &M::camera_serial), uj::field("lens_name", &M::lens_name),
         uj::field("lens_manufacturer", &M::lens_manufacturer), uj::field("lens_serial", &M::lens_serial),
         uj::field("focal_length", &M::focal_length), uj::field("focal_length_35mm", &M::focal_length_35mm),
         uj::field("max_aperture", &M::max_aperture), uj::field("film_manufacturer", &M::film_manufacturer),
         uj::field("film_name", &M::film_name), uj::field("film_format", &M::film_format),
         uj::field("film_iso", &M::film_iso), uj::field("film_stock_type", &M::film_stock_type),
         uj::field("film_stock_type_label", &M::film_stock_type_label),
         uj::field("date_time_original", &M::date_time_original), uj::field("shutter_speed", &M::shutter_speed),
         uj::field("aperture_value", &M::aperture_value),
         uj::field("exposure_compensation", &M::exposure_compensation),
         uj::field("metering_mode", &M::metering_mode), uj::field("exposure_mode", &M::exposure_mode),
         uj::field("white_balance", &M::white_balance), uj::field("flash_mode", &M::flash_mode)}};
    return d;
}

namespace {

// Code points of valid UTF-8 text (the reader only lets valid text through;
// a stray byte becomes U+FFFD).
std::vector<UChar32> code_points(const std::string& s) {
    std::vector<UChar32> out;
    int32_t i = 0;
    // U8_NEXT is used with int32_t positions, hence the signed 32-bit length.
    const auto n = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (i < n) {
        UChar32 c;
        // Moves i past one whole character: for the two bytes C3 A9 it goes from 0 to 2 and c
        // becomes U+00E9. Ill-formed bytes give a negative c, but i still advances, so the loop
        // ends.
        U8_NEXT(p, i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

std::string to_utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Trim Unicode white space at both ends, then the full lower-case mapping.
std::string normalise(const std::string& s) {
    const auto cps = code_points(s);
    // The kept part runs from b up to but not including e. Text of white space only ends with b
    // equal to e and gives an empty string.
    size_t b = 0, e = cps.size();
    while (b < e && u_hasBinaryProperty(cps[b], UCHAR_WHITE_SPACE)) ++b;
    while (e > b && u_hasBinaryProperty(cps[e - 1], UCHAR_WHITE_SPACE)) --e;
    icu::UnicodeString u;
    for (size_t i = b; i < e; ++i) u.append(cps[i]);
    u.toLower(icu::Locale::getRoot());
    return to_utf8(u);
}

}  // namespace

// Make Acme with model ACME 35 gives ACME 35; with model Pocket it gives Acme Pocket. The match is
// on characters, not words, so a model Acmeflex also counts as starting with the make. A make that
// is empty or only white space is a prefix of everything, so the model stands alone.
std::string camera_model_text(const std::optional<std::string>& make, const std::string& model) {
    if (!make) return model;
    const std::string m = normalise(model);
    const std::string k = normalise(*make);
    // Both are valid UTF-8, so a byte prefix is a character prefix.
    if (m.compare(0, k.size(), k) == 0 && m.size() >= k.size()) return model;
    // Joins the texts as they came in; the trimmed, lower-cased copies serve only the comparison.
    return *make + " " + model;
}

std::vector<std::string> PhotoMetadata::to_exiftool_args() const {
    std::vector<std::string> a;
    // The most there can be: 3 software tags plus 53 for the other fields, when all are present
    // and the keyword isn't empty.
    a.reserve(56);
    // Repeats one value for each tag name: Make and EXIF:Make with the value Acme become
    // -Make=Acme and -EXIF:Make=Acme. A field that is present but empty yields -Make=, which tells
    // ExifTool to delete the tag, so empty and absent differ.
    auto put = [&a](std::initializer_list<const char*> tags, const std::string& value) {
        for (const char* t : tags) a.push_back(std::string("-") + t + "=" + value);
    };
    // The one group written without a condition, which is why the list has at least three entries.
    put({"Software", "EXIF:Software", "XMP:CreatorTool"}, "Kelvra v1.0");
    if (camera_make) put({"Make", "EXIF:Make"}, *camera_make);
    if (camera_model) put({"Model", "EXIF:Model"}, camera_model_text(camera_make, *camera_model));
    if (camera_serial) put({"EXIF:SerialNumber"}, *camera_serial);
    if (lens_name) put({"LensModel", "EXIF:LensModel", "XMP:Lens"}, *lens_name);
    if (lens_manufacturer)
        put({"LensManufacturer", "EXIF:LensManufacturer", "XMP:LensManufacturer", "LensMake", "EXIF:LensMake",
             "XMP:LensMake"},
            *lens_manufacturer);
    if (lens_serial) put({"LensSerialNumber", "EXIF:LensSerialNumber"}, *lens_serial);
    if (focal_length) put({"FocalLength"}, *focal_length);
    if (focal_length_35mm) put({"FocalLengthIn35mmFormat", "EXIF:FocalLengthIn35mmFormat"}, *focal_length_35mm);
    if (max_aperture) put({"MaxApertureValue"}, *max_aperture);
    // Source joins maker and film: Acme and Pan 100 give Acme Pan 100. A film name without a maker
    // writes no Source and appears only in XMP-kelvra:FilmName.
    if (film_manufacturer)
        put({"IPTC:Source", "XMP:Source"}, film_name ? *film_manufacturer + " " + *film_name : *film_manufacturer);
    // The format has no standard tag (IPTC and XMP have no "SourceType"):
    // it is recorded in the app's own group below.
    if (film_iso) put({"ISO", "EXIF:ISO"}, *film_iso);
    // A label without a stock type is ignored, since both the keyword and the StockType tag hang
    // on film_stock_type.
    if (film_stock_type) {
        // Added to the photo's own keywords, once: taken out first (should an
        // earlier run have put it there), then added. An empty one adds nothing.
        const std::string& keyword = film_stock_type_label ? *film_stock_type_label : *film_stock_type;
        if (!keyword.empty()) {
            a.push_back("-IPTC:Keywords-=" + keyword);
            a.push_back("-IPTC:Keywords+=" + keyword);
        }
        // Holds the type itself even when the keyword used the label, and is written even when the
        // keyword is empty.
        put({"XMP-kelvra:StockType"}, *film_stock_type);
    }
    // The film as chosen, with a stock type or without one.
    if (film_manufacturer) put({"XMP-kelvra:FilmManufacturer"}, *film_manufacturer);
    // ExifTool knows a custom group such as XMP-kelvra only when its configuration defines it.
    if (film_name) put({"XMP-kelvra:FilmName"}, *film_name);
    if (film_format) put({"XMP-kelvra:FilmFormat"}, *film_format);
    if (film_iso) put({"XMP-kelvra:ISO"}, *film_iso);
    // One date is assigned to all eight tags, so the creation and modification dates become the
    // capture date too.
    if (date_time_original)
        put({"DateTimeOriginal", "EXIF:DateTimeOriginal", "CreateDate", "ModifyDate", "DateTimeDigitized",
             "XMP:DateTimeOriginal", "XMP:CreateDate", "XMP:ModifyDate"},
            *date_time_original);
    if (shutter_speed) put({"ShutterSpeed", "EXIF:ExposureTime"}, *shutter_speed);
    if (aperture_value) put({"ApertureValue", "EXIF:FNumber"}, *aperture_value);
    if (exposure_compensation) put({"ExposureCompensation", "EXIF:ExposureCompensation"}, *exposure_compensation);
    if (metering_mode) put({"MeteringMode", "EXIF:MeteringMode"}, *metering_mode);
    if (exposure_mode) put({"ExposureMode", "EXIF:ExposureMode"}, *exposure_mode);
    if (white_balance) put({"WhiteBalance", "EXIF:WhiteBalance"}, *white_balance);
    if (flash_mode) put({"Flash", "EXIF:Flash"}, *flash_mode);
    return a;
}

std::string PhotoMetadata::debug_text() const {
    // Points at the members of this object, so that one loop can print them all without copying;
    // the pointers are used only within this call.
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"camera_make", &camera_make},
        {"camera_model", &camera_model},
        {"camera_serial", &camera_serial},
        {"lens_name", &lens_name},
        {"lens_manufacturer", &lens_manufacturer},
        {"lens_serial", &lens_serial},
        {"focal_length", &focal_length},
        {"focal_length_35mm", &focal_length_35mm},
        {"max_aperture", &max_aperture},
        {"film_manufacturer", &film_manufacturer},
        {"film_name", &film_name},
        {"film_format", &film_format},
        {"film_iso", &film_iso},
        {"film_stock_type", &film_stock_type},
        {"film_stock_type_label", &film_stock_type_label},
        {"date_time_original", &date_time_original},
        {"shutter_speed", &shutter_speed},
        {"aperture_value", &aperture_value},
        {"exposure_compensation", &exposure_compensation},
        {"metering_mode", &metering_mode},
        {"exposure_mode", &exposure_mode},
        {"white_balance", &white_balance},
        {"flash_mode", &flash_mode},
    };
    std::string out = "PhotoMetadata { ";
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) out += ", ";
        first = false;
        out += name;
        out += ": ";
        // The first star reaches the optional and tests it, the second reaches its string: a make
        // of Acme prints as Some("Acme"), an absent one as None.
        out += *value ? "Some(" + uj::describe_string(**value) + ")" : std::string("None");
    }
    out += " }";
    return out;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        // i is 0 for the first item, so commas fall only between items and an empty list gives [].
        if (i) out += ", ";
        out += uj::describe_string(items[i]);
    }
    out += "]";
    return out;
}

}  // namespace models::metadata

/*
 * Turns the batch manifest and its results into JSON and back. Reading goes through the
 * record_desc tables, which pair keys with members, and through the two read overloads for the
 * status words. Writing goes through the to_json overloads, where Manifest and Results call the
 * overload of their list items. Keys, their order and the status words are spelled out separately
 * for each direction, so both sides must change together.
 */
#include "models/manifest.hpp"
#include "util/json_write.hpp"

namespace models::manifest {

namespace uj = util::json;

namespace {
// The optional fields of these records may also be left off the end of the
// array form, so every optional field reads with a default.
constexpr bool kDefault = true;
}  // namespace

// Only path lacks the default flag; the other three may be missing. Field order matters too,
// because the array form has no keys to go by.
const uj::RecordDesc<PhotoManifest>& record_desc(const PhotoManifest*) {
    static const uj::RecordDesc<PhotoManifest> d{
        "PhotoManifest",
        {uj::field("path", &PhotoManifest::path), uj::field("catalog_id", &PhotoManifest::catalog_id, kDefault),
         uj::field("capture_time", &PhotoManifest::capture_time, kDefault),
         uj::field("filename", &PhotoManifest::filename, kDefault)}};
    return d;
}

// lock_file is the one member here whose JSON key is spelled differently, and to_json must use the
// same lockFile.
const uj::RecordDesc<Manifest>& record_desc(const Manifest*) {
    static const uj::RecordDesc<Manifest> d{
        "Manifest",
        {uj::field("timestamp", &Manifest::timestamp), uj::field("photos", &Manifest::photos),
         uj::field("session_id", &Manifest::session_id, kDefault),
         uj::field("output_dir", &Manifest::output_dir, kDefault), uj::field("mode", &Manifest::mode, kDefault),
         uj::field("lockFile", &Manifest::lock_file, kDefault)}};
    return d;
}

const uj::RecordDesc<ProcessedPhoto>& record_desc(const ProcessedPhoto*) {
    static const uj::RecordDesc<ProcessedPhoto> d{
        "ProcessedPhoto",
        {uj::field("original_path", &ProcessedPhoto::original_path), uj::field("status", &ProcessedPhoto::status),
         uj::field("output_path", &ProcessedPhoto::output_path, kDefault),
         uj::field("error", &ProcessedPhoto::error, kDefault),
         uj::field("metadata", &ProcessedPhoto::metadata, kDefault)}};
    return d;
}

// processed_photos is a plain list, not an optional, yet it carries the default flag as well; only
// status and timestamp go without it.
const uj::RecordDesc<Results>& record_desc(const Results*) {
    static const uj::RecordDesc<Results> d{
        "Results",
        {uj::field("status", &Results::status), uj::field("timestamp", &Results::timestamp),
         uj::field("session_id", &Results::session_id, kDefault),
         uj::field("processed_photos", &Results::processed_photos, kDefault),
         uj::field("error", &Results::error, kDefault), uj::field("log_file", &Results::log_file, kDefault)}};
    return d;
}

// The answer of variant is cast straight to the enum, so the words must stand in enumerator order:
// skipped is third here, as Skipped is in PhotoStatus. Reordering one side alone would silently
// swap statuses.
void read(uj::De& de, PhotoStatus& out) {
    out = static_cast<PhotoStatus>(de.variant({"success", "error", "skipped"}));
}
void read(uj::De& de, ResultStatus& out) {
    out = static_cast<ResultStatus>(de.variant({"success", "error", "cancelled"}));
}

// Gives the same words that read accepts, so a written status can be read back.
const char* to_text(PhotoStatus s) {
    switch (s) {
        case PhotoStatus::Success: return "success";
        case PhotoStatus::Error: return "error";
        case PhotoStatus::Skipped: return "skipped";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new enumerator has no word yet.
    return "error";
}

const char* to_text(ResultStatus s) {
    switch (s) {
        case ResultStatus::Success: return "success";
        case ResultStatus::Error: return "error";
        case ResultStatus::Cancelled: return "cancelled";
    }
    return "error";
}

using util::json::opt;

// An ordered_json keeps keys in the order they are first assigned, so the order of these lines is
// the order in the text.
nlohmann::ordered_json to_json(const PhotoManifest& p) {
    nlohmann::ordered_json j;
    j["path"] = p.path;
    j["catalog_id"] = opt(p.catalog_id);
    j["capture_time"] = opt(p.capture_time);
    j["filename"] = opt(p.filename);
    return j;
}

nlohmann::ordered_json to_json(const Manifest& m) {
    nlohmann::ordered_json j;
    j["timestamp"] = m.timestamp;
    // Set before the loop so that a manifest without photos still has the key, with an empty
    // array; the loop alone would leave it out.
    j["photos"] = nlohmann::ordered_json::array();
    for (const auto& p : m.photos) j["photos"].push_back(to_json(p));
    j["session_id"] = opt(m.session_id);
    j["output_dir"] = opt(m.output_dir);
    j["mode"] = opt(m.mode);
    j["lockFile"] = opt(m.lock_file);
    return j;
}

nlohmann::ordered_json to_json(const ProcessedPhoto& p) {
    nlohmann::ordered_json j;
    j["original_path"] = p.original_path;
    j["status"] = to_text(p.status);
    j["output_path"] = opt(p.output_path);
    j["error"] = opt(p.error);
    // A generic value keeps its objects in byte order of their keys.
    j["metadata"] = opt(p.metadata);
    return j;
}

nlohmann::ordered_json to_json(const Results& r) {
    nlohmann::ordered_json j;
    j["status"] = to_text(r.status);
    j["timestamp"] = r.timestamp;
    j["session_id"] = opt(r.session_id);
    j["processed_photos"] = nlohmann::ordered_json::array();
    for (const auto& p : r.processed_photos) j["processed_photos"].push_back(to_json(p));
    j["error"] = opt(r.error);
    j["log_file"] = opt(r.log_file);
    return j;
}

// The false keeps non-ASCII characters as they are instead of escaping them. With no error handler
// passed, dump throws on text that isn't valid UTF-8, unlike dump_json for the presets, which
// replaces bad bytes.
std::string results_text(const Results& r) { return to_json(r).dump(2, ' ', false); }

}  // namespace models::manifest

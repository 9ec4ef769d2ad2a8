// Each record kind with every field set, followed through everything that
// stores or carries it: the preset saved and loaded through the command
// table, exported into a real ZIP backup (read back with unzip), restored on
// another machine, pushed to the stand-in service and pulled on a third,
// then written into a photo as the page maps it and read back with ExifTool
// and the shipped configuration. A field lost on the way fails with its name
// and the step that lost it.
//
// The records live in tests/round_trip/records.json, which the page's test
// of the same name reads too: it checks that the wizard turns these presets
// into the "photo" object there, each preset field into the metadata fields
// its "photo" entry names. This test takes the object from there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "models/camera.hpp"
#include "models/datetime.hpp"
#include "models/film.hpp"
#include "models/lens.hpp"
#include "models/metadata.hpp"
#include "support/fake_service.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::FakeService;
using testing_support::field_names;
using testing_support::LocalApp;
using testing_support::read_file;

const fs::path kSource = KELVRA_SOURCE_DIR;
const fs::path kShippedConfig = kSource / "packaging" / "exiftool" / "kelvra.config";

const json& records() {
    static const json r = json::parse(read_file(kSource / "tests" / "round_trip" / "records.json"));
    return r;
}

// ---- where the photo's metadata goes --------------------------------------------------

// One tag a metadata field is written to, with the text ExifTool reads back
// from it for a given metadata object.
struct Tag {
    std::string name;  // "Group:Tag" as "-G1 -s" prints it
    std::function<std::string(const json&)> value;
};

std::string text(const json& m, const char* key) { return m.at(key).get<std::string>(); }

Tag same(const std::string& name, const char* key) {
    return {name, [key](const json& m) { return text(m, key); }};
}

// Every field of PhotoMetadata, and each tag it must reach.
const std::map<std::string, std::vector<Tag>>& photo_tags() {
    static const std::map<std::string, std::vector<Tag>> tags = [] {
        const std::vector<std::string> dates = {"ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate",
                                                "IFD0:ModifyDate",          "XMP-exif:DateTimeOriginal",
                                                "XMP-exif:DateTimeDigitized", "XMP-xmp:CreateDate",
                                                "XMP-xmp:ModifyDate"};
        std::vector<Tag> date_tags;
        for (const auto& d : dates) date_tags.push_back(same(d, "date_time_original"));
        // The film's source: its maker and, when there is one, its name.
        const auto source = [](const json& m) {
            return m.at("film_name").is_string() ? text(m, "film_manufacturer") + " " + text(m, "film_name")
                                                 : text(m, "film_manufacturer");
        };
        return std::map<std::string, std::vector<Tag>>{
            {"camera_make", {same("IFD0:Make", "camera_make")}},
            // The records' models do not start with their makes, so the
            // written model puts the make in front.
            {"camera_model",
             {{"IFD0:Model", [](const json& m) { return text(m, "camera_make") + " " + text(m, "camera_model"); }}}},
            {"camera_serial", {same("ExifIFD:SerialNumber", "camera_serial")}},
            {"lens_name", {same("ExifIFD:LensModel", "lens_name"), same("XMP-aux:Lens", "lens_name")}},
            {"lens_manufacturer",
             {same("ExifIFD:LensMake", "lens_manufacturer"), same("XMP-exifEX:LensMake", "lens_manufacturer"),
              same("XMP-microsoft:LensManufacturer", "lens_manufacturer")}},
            {"lens_serial", {same("ExifIFD:LensSerialNumber", "lens_serial")}},
            {"focal_length", {{"ExifIFD:FocalLength", [](const json& m) { return text(m, "focal_length") + ".0 mm"; }}}},
            {"focal_length_35mm",
             {{"ExifIFD:FocalLengthIn35mmFormat", [](const json& m) { return text(m, "focal_length_35mm") + " mm"; }}}},
            {"max_aperture", {same("ExifIFD:MaxApertureValue", "max_aperture")}},
            {"film_manufacturer",
             {{"IPTC:Source", source}, {"XMP-photoshop:Source", source},
              same("XMP-kelvra:FilmManufacturer", "film_manufacturer")}},
            {"film_name", {{"IPTC:Source", source}, same("XMP-kelvra:FilmName", "film_name")}},
            {"film_format", {same("XMP-kelvra:FilmFormat", "film_format")}},
            {"film_iso", {same("ExifIFD:ISO", "film_iso"), same("XMP-kelvra:ISO", "film_iso")}},
            {"film_stock_type", {same("XMP-kelvra:StockType", "film_stock_type")}},
            // The keyword is the label the user saw, given with a stock type.
            {"film_stock_type_label", {same("IPTC:Keywords", "film_stock_type_label")}},
            {"date_time_original", date_tags},
            {"shutter_speed", {same("ExifIFD:ExposureTime", "shutter_speed")}},
            {"aperture_value", {same("ExifIFD:FNumber", "aperture_value"), same("ExifIFD:ApertureValue", "aperture_value")}},
            {"exposure_compensation", {same("ExifIFD:ExposureCompensation", "exposure_compensation")}},
            {"metering_mode", {same("ExifIFD:MeteringMode", "metering_mode")}},
            {"exposure_mode", {same("ExifIFD:ExposureMode", "exposure_mode")}},
            {"white_balance", {same("ExifIFD:WhiteBalance", "white_balance")}},
            {"flash_mode", {same("ExifIFD:Flash", "flash_mode")}},
        };
    }();
    return tags;
}

// A small scan, as the photos of a batch are.
fs::path scan(const fs::path& dir, const std::string& name) {
    const fs::path p = dir / name;
    auto r = util::process::run({"vips", "black", p.string(), "64", "48"});
    if (!r || !r->success()) throw std::runtime_error("vips failed: " + (r ? r->err : r.error()));
    return p;
}

// Writes `metadata` into `photo` through the command table; "" or the error.
std::string write_photo(LocalApp& app, const fs::path& photo, const json& metadata) {
    auto r = app.call("write_metadata", {{"photoPaths", json::array({photo.string()})}, {"metadata", metadata}});
    return r.ok() ? std::string() : r.error();
}

// The photo's tags as ExifTool reads them with the shipped configuration.
// "-a": without it a tag of the same name elsewhere (EXIF's ISO) hides ours.
std::map<std::string, std::string> read_back(const fs::path& photo) {
    auto r = util::process::run({"exiftool", "-config", kShippedConfig.string(), "-a", "-G1", "-s", photo.string()});
    if (!r || !r->success()) throw std::runtime_error("exiftool read failed: " + (r ? r->err : r.error()));
    return testing_support::parse_tags(r->out);
}

// Checks the tags of metadata field `key` in `tags`; `who` names what put
// the value there.
void expect_tags(const std::string& who, const std::string& key, const json& metadata,
                 const std::map<std::string, std::string>& tags) {
    const auto row = photo_tags().find(key);
    if (row == photo_tags().end()) {
        ADD_FAILURE() << who << ": the metadata field `" << key << "` has no row in the tag table";
        return;
    }
    for (const Tag& t : row->second) {
        const auto got = tags.find(t.name);
        if (got == tags.end()) {
            ADD_FAILURE() << who << " at step \"ExifTool read-back\": tag " << t.name << " (from `" << key
                          << "`) is missing";
            continue;
        }
        EXPECT_EQ(got->second, t.value(metadata))
            << who << " at step \"ExifTool read-back\": tag " << t.name << " (from `" << key << "`)";
    }
}

// ---- the photo's metadata --------------------------------------------------------------

TEST(RecordRoundTrip, PhotoMetadataEveryFieldReachesItsTags) {
    const json& all = records().at("every_field");
    const auto fields = field_names<models::metadata::PhotoMetadata>();
    // Every field has a value and a row, and nothing else has either.
    for (const auto& f : fields) {
        EXPECT_TRUE(all.contains(f) && all[f].is_string() && !all[f].get<std::string>().empty())
            << "PhotoMetadata field `" << f << "` has no value in records.json's \"every_field\"";
        EXPECT_TRUE(photo_tags().count(f)) << "PhotoMetadata field `" << f << "` has no row in the tag table";
    }
    for (const auto& [key, value] : all.items())
        EXPECT_NE(std::find(fields.begin(), fields.end(), key), fields.end())
            << "\"every_field\" names `" << key << "`, which PhotoMetadata does not read";
    for (const auto& [key, tags] : photo_tags())
        EXPECT_NE(std::find(fields.begin(), fields.end(), key), fields.end())
            << "the tag table names `" << key << "`, which PhotoMetadata does not read";

    // Read as the page sends it, every field gives ExifTool its value.
    auto read = util::json::from_value<models::metadata::PhotoMetadata>(all);
    ASSERT_TRUE(read.ok()) << read.error();
    const auto args = read->to_exiftool_args();
    for (const auto& f : fields) {
        if (!all.contains(f)) continue;
        const std::string v = all[f].get<std::string>();
        EXPECT_TRUE(std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.find(v) != a.npos; }))
            << "PhotoMetadata field `" << f << "` at step \"ExifTool arguments\": no argument carries \"" << v << "\"";
    }

    LocalApp app("http://127.0.0.1:9");  // no service: nothing here calls one
    for (const char* kind : {"scan.jpg", "scan.tif"}) {
        SCOPED_TRACE(kind);
        const fs::path photo = scan(app.home(), kind);
        ASSERT_EQ(write_photo(app, photo, all), "");
        const auto tags = read_back(photo);
        for (const auto& f : fields)
            if (all.contains(f)) expect_tags("PhotoMetadata field `" + f + "`", f, all, tags);
    }
}

// ---- the presets -----------------------------------------------------------------------

struct Kind {
    std::string name;        // "film": the records' entry and the commands' word
    std::string collection;  // "films": the backup section and the sync collection
    std::vector<std::string> fields;
    std::set<std::string> not_in_file;  // fields the preset file does not keep
    json defaults;                      // a record with nothing set
};

std::vector<Kind> kinds() {
    return {
        {"film", "films", field_names<models::film::FilmPreset>(), {}, json(models::film::FilmPreset{})},
        {"camera", "cameras", field_names<models::camera::CameraPreset>(), {}, json(models::camera::CameraPreset{})},
        {"lens", "lenses", field_names<models::lens::LensPreset>(), {"focal_length_35mm"},
         json(models::lens::LensPreset{})},
    };
}

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

// Made by each step for its own machine, never carried as they were.
const std::set<std::string> kLocal = {"id", "created", "modified"};

class PresetRoundTrip : public ::testing::TestWithParam<Kind> {
protected:
    PresetRoundTrip() : a_(svc_.base()), b_(svc_.base()), c_(svc_.base()) {
        svc_.add_account("ada@example.com", "pw");
    }

    const Kind& kind() const { return GetParam(); }
    const json& want() const { return records().at(kind().name).at("preset"); }

    json call(LocalApp& app, const std::string& cmd, const json& args = json::object()) {
        auto r = app.call(cmd, args);
        EXPECT_TRUE(r.ok()) << cmd << ": " << (r.ok() ? "" : r.error());
        return r.ok() ? json(r.value()) : json();
    }
    // The one preset of the kind that `app` has stored.
    json stored(LocalApp& app) {
        const json list = call(app, "load_" + kind().name + "_presets");
        EXPECT_EQ(list.size(), 1u) << list.dump(2);
        return list.size() == 1 ? list[0] : json::object();
    }
    void login(LocalApp& app) {
        EXPECT_EQ(call(app, "account_login", {{"email", "ada@example.com"}, {"password", "pw"}})["status"], "ok");
    }

    // Every field but the local ones as the page saved it, by name.
    // `stored`: the preset has been through its file.
    void expect_fields(const std::string& step, const json& got, bool stored = true) {
        for (const auto& f : kind().fields) {
            if (kLocal.count(f)) continue;
            const std::string what = kind().name + " field `" + f + "` at step \"" + step + "\"";
            if (!got.contains(f)) {
                ADD_FAILURE() << what << ": missing";
                continue;
            }
            const json expected = stored && kind().not_in_file.count(f) ? json(nullptr) : want().at(f);
            EXPECT_EQ(got.at(f), expected) << what;
        }
    }
    // The id names a file of `app`'s preset folder.
    void expect_own_file(const std::string& step, LocalApp& app, const json& got) {
        const fs::path id = got.value("id", std::string());
        EXPECT_EQ(id.parent_path(), app.data() / "presets") << kind().name << " id at step \"" << step << "\": " << id;
        EXPECT_TRUE(fs::is_regular_file(id)) << kind().name << " id at step \"" << step << "\": " << id;
    }

    FakeService svc_;
    LocalApp a_, b_, c_;  // where it was made, where it is restored, where it is pulled
};

int64_t secs(const json& stamp) { return models::DateTime::parse_rfc3339(stamp.get<std::string>())->secs; }

TEST_P(PresetRoundTrip, EveryFieldSurvivesEachStep) {
    const Kind& k = kind();
    const json& rec = records().at(k.name);

    // The records cover the kind: every field has a value that is not its
    // default and a place in the photo or a reason to stay in the catalogue.
    for (const auto& f : k.fields) {
        const std::string what = k.name + " field `" + f + "`";
        ASSERT_TRUE(want().contains(f)) << what << " has no value in records.json";
        ASSERT_TRUE(k.defaults.contains(f)) << what << " at step \"JSON form\": the record does not write it";
        EXPECT_NE(want()[f], k.defaults[f]) << what << " has its default value in records.json";
        EXPECT_NE(want()[f], json("")) << what << " is empty in records.json";
        EXPECT_NE(rec.at("photo").contains(f), rec.at("stays").contains(f))
            << what << " must be in exactly one of \"photo\" and \"stays\"";
    }
    for (const auto& [key, v] : want().items())
        EXPECT_NE(std::find(k.fields.begin(), k.fields.end(), key), k.fields.end())
            << "records.json gives the " << k.name << " preset `" << key << "`, which it does not have";

    // Saved from the page and loaded again.
    const int64_t before = models::DateTime::now().secs;
    const json saved = call(a_, "save_" + k.name + "_preset", {{"preset", want()}});
    expect_fields("save", saved, false);
    expect_own_file("save", a_, saved);
    EXPECT_EQ(saved["created"], saved["modified"]);
    EXPECT_GE(secs(saved["created"]), before);
    // The file holds every field it keeps, each on its line.
    const std::string file = read_file(saved.value("id", std::string()));
    for (const auto& f : k.fields) {
        if (kLocal.count(f) || k.not_in_file.count(f)) continue;
        // A list as one line of its items, a flag as "true".
        std::string v;
        if (want()[f].is_string()) v = want()[f].get<std::string>();
        if (want()[f].is_boolean()) v = want()[f].dump();
        for (const auto& item : want()[f].is_array() ? want()[f] : json::array())
            v += (v.empty() ? "" : ", ") + item.get<std::string>();
        EXPECT_NE(file.find(": " + v + "\n"), std::string::npos)
            << k.name << " field `" << f << "` at step \"preset file\": no line holds \"" << v << "\"\n" << file;
    }
    const json loaded = stored(a_);
    expect_fields("load", loaded);
    EXPECT_EQ(loaded["id"], saved["id"]);
    EXPECT_EQ(secs(loaded["created"]), secs(saved["created"]));

    // Backed up into a real ZIP archive, read with unzip.
    const std::string archive = (a_.home() / ("backup.kv" + k.collection)).string();
    call(a_, "export_backup",
         {{"path", archive},
          {"options",
           {{"kind", k.collection},
            {"include_cameras", k.name == "camera"},
            {"include_films", k.name == "film"},
            {"include_lenses", k.name == "lens"},
            {"include_config", false}}}});
    const std::string entry = testing_support::tool_output({"unzip", "-p", archive, "presets/" + k.collection + ".json"});
    const json exported = json::parse(entry.empty() ? "[]" : entry);
    ASSERT_EQ(exported.size(), 1u) << "the backup's presets/" << k.collection << ".json: " << entry;
    expect_fields("backup export", exported[0]);
    for (const auto& f : kLocal) EXPECT_EQ(exported[0][f], loaded[f]) << k.name << " " << f << " in the backup";

    // Restored on another machine, as the page imports a backup.
    const json summary = call(b_, "import_backup_with_decisions", {{"path", archive}, {"decisions", json::array()}});
    EXPECT_EQ(summary[k.collection + "_added"], 1) << summary.dump();
    const json restored = stored(b_);
    expect_fields("restore", restored);
    expect_own_file("restore", b_, restored);

    // Pushed to the service, then pulled on a third machine.
    login(a_);
    EXPECT_EQ(call(a_, "sync_now")["ok"], true);
    const auto docs = svc_.docs();
    const testing_support::FakeDoc* doc = nullptr;
    for (const auto& [id, d] : docs)
        if (d.collection == k.collection) doc = &d;
    ASSERT_NE(doc, nullptr) << "no " << k.collection << " document was pushed";
    ASSERT_TRUE(doc->payload.has_value());
    const json payload = json::parse(*doc->payload);
    for (const auto& f : k.fields) {
        // What only this machine knows stays out of the document.
        if (kLocal.count(f) || k.not_in_file.count(f)) {
            EXPECT_FALSE(payload.contains(f)) << k.name << " field `" << f << "` at step \"sync payload\": sent";
            continue;
        }
        if (!payload.contains(f)) {
            ADD_FAILURE() << k.name << " field `" << f << "` at step \"sync payload\": missing";
            continue;
        }
        EXPECT_EQ(payload[f], want()[f]) << k.name << " field `" << f << "` at step \"sync payload\"";
    }
    login(c_);
    EXPECT_EQ(call(c_, "sync_now")["pulled"], 1);
    const json pulled = stored(c_);
    expect_fields("pull", pulled);
    expect_own_file("pull", c_, pulled);

    // Applied: the wizard puts each field into the metadata fields its entry
    // names (the page's test holds it to the records' "photo"), and each of
    // those reaches its tags.
    const json& photo = records().at("photo");
    const fs::path jpg = scan(c_.home(), "frame.jpg");
    ASSERT_EQ(write_photo(c_, jpg, photo), "");
    const auto tags = read_back(jpg);
    for (const auto& [f, keys] : rec.at("photo").items()) {
        for (const auto& key : keys) {
            const std::string who = k.name + " field `" + f + "`";
            if (!photo.contains(key.get<std::string>()) || photo[key.get<std::string>()].is_null()) {
                ADD_FAILURE() << who << " at step \"apply\": the photo's `" << key.get<std::string>() << "` is empty";
                continue;
            }
            expect_tags(who, key.get<std::string>(), photo, tags);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RecordRoundTrip, PresetRoundTrip, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) { return info.param.name; });

}  // namespace

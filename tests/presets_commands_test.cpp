// The preset commands and load_custom_config, through the real bridge and,
// where the lock or the file system must misbehave, in process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/families.hpp"
#include "models/camera.hpp"
#include "models/datetime.hpp"
#include "models/film.hpp"
#include "models/lens.hpp"
#include "storage/storage.hpp"
#include "support/bridge.hpp"
#include "support/long_names.hpp"
#include "support/preset_fixtures.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Bridge;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Where the application keeps its presets under a given home on macOS. The custom configuration
// sits one level up, which is why a test below takes the parent of this path.
fs::path presets_of(const fs::path& home) {
    return home / "Library" / "Application Support" / "Kelvra" / "presets";
}

json film(const std::string& id, const std::string& name) {
    return testing_support::film_json(id, name);
}

// Drops the fraction, so that a stamp from a reply can be compared with one read back from a file.
// The stamp has to be valid RFC 3339, as the parse result is used unchecked.
int64_t secs_of(const json& stamp) {
    return models::DateTime::parse_rfc3339(stamp.get<std::string>())->secs;
}

// Checks the table first and then the running bridge, since a command could be in the one and
// still be out of reach through the other.
TEST(PresetCommands, EveryCommandIsRegisteredAndReachable) {
    commands::CommandTable table;
    commands::register_all(table);
    const std::vector<std::string> names = {"load_film_presets",   "save_film_preset",   "delete_film_preset",
                                            "load_lens_presets",   "save_lens_preset",   "delete_lens_preset",
                                            "load_camera_presets", "save_camera_preset", "delete_camera_preset",
                                            "load_custom_config",  "get_usage_store",    "set_preset_pinned",
                                            "record_preset_usage", "clear_preset_usage"};
    for (const auto& n : names) {
        ASSERT_TRUE(table.contains(n)) << n;
        // Pins each of these commands to the Ordered mode; a command moved to another mode fails
        // here by name.
        EXPECT_EQ(table.runs(n), commands::Runs::Ordered) << n;
    }
    TempDir home;
    Bridge b(home.path());
    for (const auto& n : names) {
        auto r = b.call(n, json::object());
        // The calls carry no arguments, so a command that needs some may well refuse. That is fine
        // here: what must not appear is an answer saying that the command was not found.
        EXPECT_EQ(r.error().find("not found"), std::string::npos) << n << ": " << r.error();
    }
    EXPECT_TRUE(b.call("load_film_presets").value.is_array());
    // With no configuration file the reply is an empty string, not an error and not null.
    EXPECT_EQ(b.call("load_custom_config").value, json(""));
    EXPECT_EQ(b.finish(), 0);
}

TEST(PresetCommands, SaveStampsAndIdentity) {
    TempDir home;
    Bridge b(home.path());
    // Taken before the first save and in whole seconds, so that a stamp made within the same
    // second still counts as not earlier.
    const auto before = models::DateTime::now().secs;
    // The id sent here is not a path to a stored file, so the preset is saved as new. The reply
    // carries a different id, the path built from the kind and the name, with the spaces of the
    // name turned into underscores.
    auto saved = b.call("save_film_preset", json{{"preset", film("film_1712345678901", "Kodak Portra 400")}});
    ASSERT_TRUE(saved.ok) << saved.error();
    const fs::path file = presets_of(home.path()) / "film_Kodak_Portra_400.txt";
    EXPECT_EQ(saved.value["id"], file.string());
    EXPECT_EQ(saved.value["created"], saved.value["modified"]);
    EXPECT_GE(secs_of(saved.value["created"]), before);
    EXPECT_TRUE(saved.value["film_stock_type"].is_null());
    EXPECT_FALSE(saved.value.contains("film_iso"));
    EXPECT_TRUE(fs::exists(file));

    // Edit: created survives to the second, modified moves on.
    json edited = saved.value;
    edited["iso"] = "800";
    // A false creation date is sent on purpose. The date already stored must win over what the
    // page sends, and the check on `created` below would fail if this one were taken over.
    edited["created"] = "1990-01-01T00:00:00Z";
    auto again = b.call("save_film_preset", json{{"preset", edited}});
    ASSERT_TRUE(again.ok) << again.error();
    EXPECT_EQ(again.value["id"], file.string());
    EXPECT_EQ(secs_of(again.value["created"]), secs_of(saved.value["created"]));
    // The creation date now comes from the file, which keeps whole seconds, so its fraction is
    // gone.
    EXPECT_EQ(models::DateTime::parse_rfc3339(again.value["created"].get<std::string>())->nanos, 0u);
    EXPECT_NE(again.value["modified"], again.value["created"]);

    // Rename: new id, the old file is gone.
    json renamed = again.value;
    // The id still names the old file while the name has changed; from the two together the save
    // knows which file to replace.
    renamed["name"] = "Portra Pushed";
    auto moved = b.call("save_film_preset", json{{"preset", renamed}});
    ASSERT_TRUE(moved.ok);
    EXPECT_EQ(moved.value["id"], (presets_of(home.path()) / "film_Portra_Pushed.txt").string());
    EXPECT_FALSE(fs::exists(file));
    // A rename is still the same preset, so its creation date has to move along to the new file.
    EXPECT_EQ(secs_of(moved.value["created"]), secs_of(saved.value["created"]));

    // Deleted outside the application meanwhile: saved as new.
    fs::remove(presets_of(home.path()) / "film_Portra_Pushed.txt");
    // The id sent is a path where nothing lies any more, so there is no stored date to carry over.
    auto fresh = b.call("save_film_preset", json{{"preset", moved.value}});
    ASSERT_TRUE(fresh.ok);
    EXPECT_GE(secs_of(fresh.value["created"]), before);
    // This line tells a new preset from an edited one. The check above would pass with the old
    // creation date as well, because that was no earlier than `before` either.
    EXPECT_EQ(fresh.value["created"], fresh.value["modified"]);

    auto list = b.call("load_film_presets");
    ASSERT_TRUE(list.ok);
    // One preset left means that neither the rename nor the save after the removal has put a
    // second file beside it. The ISO of 800 shows that the first edit came through all the later
    // saves.
    ASSERT_EQ(list.value.size(), 1u);
    EXPECT_EQ(list.value[0]["iso"], "800");
    EXPECT_EQ(b.finish(), 0);
}

// The reply lines as the page receives them, keys in the order written.
std::vector<nlohmann::ordered_json> wire_values(const std::string& out) {
    // Takes the output line by line and keeps the "value" of each line that parses as a JSON
    // object, in the order written. Other output is passed over: from "log" followed by
    // {"value":5} the result is the single value 5. Parsing runs without exceptions, so a broken
    // line is dropped and does not end the test.
    std::vector<nlohmann::ordered_json> values;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t eol = out.find('\n', pos);
        const std::string line = out.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        // A last line without a line break moves the position to the end of the text, which ends
        // the loop.
        pos = eol == std::string::npos ? out.size() : eol + 1;
        if (line.empty() || line[0] != '{') continue;
        auto j = nlohmann::ordered_json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.contains("value")) values.push_back(j["value"]);
    }
    return values;
}

// An ordered_json iterates in the order its keys were inserted, which after parsing is the order
// in the text. A plain nlohmann::json would give them sorted.
std::vector<std::string> keys_of(const nlohmann::ordered_json& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

// Saved and loaded records reach the page in their field order, not sorted.
TEST(PresetCommands, RecordsKeepTheirFieldOrderOnTheWire) {
    TempDir home;
    Bridge b(home.path());
    json lens = {{"id", "lens_1"},
                 {"name", "Summicron"},
                 {"lens_name", "Summicron"},
                 {"focal_min", "50"},
                 {"aperture_max", "2"},
                 {"created", "2001-01-01T00:00:00Z"},
                 {"modified", "2001-01-01T00:00:00Z"}};
    json cam = {{"id", "camera_1"},
                {"name", "Nikon F3"},
                {"manufacturer", "Nikon"},
                {"model", "F3"},
                {"serial", ""},
                {"created", "2001-01-01T00:00:00Z"},
                {"modified", "2001-01-01T00:00:00Z"}};
    // The order of these six calls matters: the replies are found by position further down, the
    // saves of film, lens and camera at 0 to 2 and the loads in the same order at 3 to 5.
    ASSERT_TRUE(b.call("save_film_preset", json{{"preset", film("film_1", "Kodak Portra 400")}}).ok);
    ASSERT_TRUE(b.call("save_lens_preset", json{{"preset", lens}}).ok);
    ASSERT_TRUE(b.call("save_camera_preset", json{{"preset", cam}}).ok);
    ASSERT_TRUE(b.call("load_film_presets").ok);
    ASSERT_TRUE(b.call("load_lens_presets").ok);
    ASSERT_TRUE(b.call("load_camera_presets").ok);
    ASSERT_EQ(b.finish(), 0);
    // The order is read from the raw output, because the json type used elsewhere in these tests
    // sorts its keys and would hide a wrong one.
    const auto values = wire_values(b.stdout_text());
    // The positions used below hold good just when there is one value for each call, so the count
    // is asserted first.
    ASSERT_EQ(values.size(), 6u) << b.stdout_text();
    // The order of the fields, which the array form reads by position.
    const auto film_keys = testing_support::field_names<models::film::FilmPreset>();
    const auto lens_keys = testing_support::field_names<models::lens::LensPreset>();
    const auto camera_keys = testing_support::field_names<models::camera::CameraPreset>();
    // Guards the expected list itself: had it been sorted, "created" would come before "id" and
    // the comparisons below would be asking for the wrong order.
    EXPECT_EQ(film_keys.front(), "id");
    EXPECT_EQ(film_keys.back(), "modified");
    EXPECT_EQ(keys_of(values[0]), film_keys);
    EXPECT_EQ(keys_of(values[1]), lens_keys);
    EXPECT_EQ(keys_of(values[2]), camera_keys);
    // Each load replies with an array, here of one record, and it is that record whose keys are
    // compared.
    for (int i = 3; i < 6; ++i) ASSERT_EQ(values[i].size(), 1u) << values[i].dump();
    EXPECT_EQ(keys_of(values[3][0]), film_keys);
    EXPECT_EQ(keys_of(values[4][0]), lens_keys);
    EXPECT_EQ(keys_of(values[5][0]), camera_keys);
}

TEST(PresetCommands, LensFocal35mmIsRepliedButNotStored) {
    TempDir home;
    Bridge b(home.path());
    json lens = {{"id", "lens_1"},
                 {"name", "Summicron 50"},
                 {"lens_name", "Summicron"},
                 {"focal_min", "50"},
                 {"aperture_max", "2"},
                 {"focal_length_35mm", "50"},
                 {"lens_serial", nullptr},
                 {"created", "2001-01-01T00:00:00Z"},
                 {"modified", "2001-01-01T00:00:00Z"}};
    auto saved = b.call("save_lens_preset", json{{"preset", lens}});
    ASSERT_TRUE(saved.ok) << saved.error();
    // The reply gives back the 35 mm focal length as sent, although the file has no line for it;
    // the load that follows therefore returns null.
    EXPECT_EQ(saved.value["focal_length_35mm"], "50");
    auto list = b.call("load_lens_presets");
    ASSERT_EQ(list.value.size(), 1u);
    EXPECT_TRUE(list.value[0]["focal_length_35mm"].is_null());
    EXPECT_TRUE(list.value[0]["lens_serial"].is_null());

    // A camera as an array of its fields; interchangeable_backs may be left off.
    json cam = json::array({"camera_1", "Nikon F3", "Nikon", "F3", "", nullptr, json::array({"24x36"}), true,
                            "2001-01-01T00:00:00Z", "2001-01-01T00:00:00Z"});
    // The values are matched to the fields by position: "" is the serial, null the film format,
    // then come the frame sizes, the flag and the two stamps.
    auto c = b.call("save_camera_preset", json{{"preset", cam}});
    ASSERT_TRUE(c.ok) << c.error();
    EXPECT_EQ(c.value["interchangeable_backs"], true);
    // The position of the line must equal the length of the three lines expected before it. That
    // proves in one check that it exists, and that neither the blank serial nor the null film
    // format has put a line in front of it.
    EXPECT_EQ(read_file(presets_of(home.path()) / "camera_Nikon_F3.txt").find("Supported Frame Sizes: 24x36\n"),
              std::string("Preset Name: Nikon F3\nCamera Manufacturer: Nikon\nCamera Model: F3\n").size());
    EXPECT_EQ(b.finish(), 0);
}

TEST(PresetCommands, ASaveRepliesWhatTheNextLoadReturns) {
    // Values the file form changes come back changed in the reply: line
    // breaks as spaces, trimmed ends, frame sizes split at ", ".
    TempDir home;
    Bridge b(home.path());
    json cam = {{"id", "camera_1"},
                {"name", " Mamiya\nRB67 "},
                {"manufacturer", "Mamiya"},
                {"model", "RB67\r"},
                {"serial", ""},
                {"film_format", nullptr},
                {"supported_frame_sizes", json::array({"6x6,\r6x7", "6x9"})},
                {"interchangeable_backs", true},
                {"created", "2001-01-01T00:00:00Z"},
                {"modified", "2001-01-01T00:00:00Z"}};
    auto saved = b.call("save_camera_preset", json{{"preset", cam}});
    ASSERT_TRUE(saved.ok) << saved.error();
    // In "6x6,\r6x7" the carriage return becomes a space, which makes the item "6x6, 6x7". That
    // holds the separator and so reads back as two sizes; with "6x9" there are three.
    EXPECT_EQ(saved.value["supported_frame_sizes"], json::array({"6x6", "6x7", "6x9"}));
    EXPECT_EQ(saved.value["name"], "Mamiya RB67");
    auto list = b.call("load_camera_presets");
    ASSERT_EQ(list.value.size(), 1u);
    json loaded = list.value[0];
    json replied = saved.value;
    // Files keep whole seconds: the stamps agree to the second.
    for (const char* k : {"created", "modified"}) {
        EXPECT_EQ(secs_of(loaded[k]), secs_of(replied[k])) << k;
        // The stamps leave both records once compared by the second; otherwise their fractions
        // would spoil the comparison of all the other fields below.
        loaded.erase(k);
        replied.erase(k);
    }
    EXPECT_EQ(replied, loaded);
    EXPECT_EQ(b.finish(), 0);
}

// Names of 300 characters (Latin, CJK, emoji) save through every save
// command: the file name is bounded, the reply and the next load carry the
// whole name, also when saved again under the returned id.
TEST(PresetCommands, LongNamesSaveThroughEverySaveCommand) {
    TempDir home;
    Bridge b(home.path());
    // Merged into the lens and the camera with update(), since both stamps are required in what
    // the page sends.
    const json stamps = {{"created", "2001-01-01T00:00:00Z"}, {"modified", "2001-01-01T00:00:00Z"}};
    std::vector<std::string> names;
    // Each name goes through all three save commands. The kinds do not clash in the shared
    // directory, as each file name starts with its kind.
    for (const auto& [what, name] : testing_support::long_names()) {
        names.push_back(name);
        json lens = {{"id", "lens_1"}, {"name", name}, {"lens_name", name}, {"focal_min", "50"}, {"aperture_max", "2"}};
        json camera = {{"id", "camera_1"}, {"name", name}, {"manufacturer", "Nikon"}, {"model", "F3"}, {"serial", ""}};
        lens.update(stamps);
        camera.update(stamps);
        const std::vector<std::pair<std::string, json>> saves = {
            {"save_film_preset", film("film_1", name)}, {"save_lens_preset", lens}, {"save_camera_preset", camera}};
        for (const auto& [cmd, record] : saves) {
            auto saved = b.call(cmd, json{{"preset", record}});
            ASSERT_TRUE(saved.ok) << what << " " << cmd << ": " << saved.error();
            EXPECT_EQ(saved.value["name"], name) << what << " " << cmd;
            const fs::path id = saved.value["id"].get<std::string>();
            // The file has to lie directly in the presets directory, so no part of a name may have
            // ended up as a folder.
            EXPECT_EQ(id.parent_path(), presets_of(home.path())) << what << " " << cmd;
            // The size counts bytes and not characters: 300 CJK characters of three bytes each
            // would take 900 in UTF-8, far over the 255 that file systems commonly allow for one
            // name.
            EXPECT_LE(id.filename().string().size(), 255u) << what << " " << cmd;
            // Saved again under that id: the whole name again, in a file that
            // fits (a numbered one moves to the next free number, as ever).
            auto again = b.call(cmd, json{{"preset", saved.value}});
            ASSERT_TRUE(again.ok) << what << " " << cmd << ": " << again.error();
            EXPECT_EQ(again.value["name"], name) << what << " " << cmd;
            EXPECT_LE(fs::path(again.value["id"].get<std::string>()).filename().string().size(), 255u);
            if (what == "latin") {
                EXPECT_EQ(again.value["id"], saved.value["id"]) << cmd;
            }
        }
    }
    // Both lists are sorted before they are compared, so the order in which a load returns its
    // presets is left out of this test.
    std::sort(names.begin(), names.end());
    for (const std::string cmd : {"load_film_presets", "load_lens_presets", "load_camera_presets"}) {
        std::vector<std::string> loaded;
        for (const auto& p : b.call(cmd).value) loaded.push_back(p["name"]);
        std::sort(loaded.begin(), loaded.end());
        // Equal lists also mean one preset for each name: saving again under the returned id must
        // not have left the earlier file beside the new one.
        EXPECT_EQ(loaded, names) << cmd;
    }
    EXPECT_EQ(b.finish(), 0);
}

// Each refusal is compared as a whole text, so the wording, the argument name and the command name
// are all fixed here.
TEST(PresetCommands, ArgumentRefusals) {
    TempDir home;
    Bridge b(home.path());
    // A camera that is complete except for `created`, so the missing field is the one thing to
    // complain about.
    json no_created = {{"id", "c"},    {"name", "n"},  {"manufacturer", "m"},
                       {"model", "x"}, {"serial", ""}, {"modified", "2001-01-01T00:00:00Z"}};
    json bad_iso = film("f", "n");
    // The right digits in the wrong type: a number is refused and not turned into the string
    // "400".
    bad_iso["iso"] = 400;
    struct Case {
        std::string cmd;
        json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"save_camera_preset", json{{"preset", no_created}},
         "invalid args `preset` for command `save_camera_preset`: missing field `created`"},
        {"save_film_preset", json{{"preset", bad_iso}},
         "invalid args `preset` for command `save_film_preset`: invalid type: integer `400`, expected a string"},
        {"save_film_preset", json::object(),
         "invalid args `preset` for command `save_film_preset`: command save_film_preset missing required key preset"},
        {"save_lens_preset", json{{"preset", json::array({"l"})}},
         "invalid args `preset` for command `save_lens_preset`: invalid length 1, expected struct LensPreset with " +
             std::to_string(testing_support::field_names<models::lens::LensPreset>().size()) + " elements"},
        {"save_film_preset", json{{"preset", 5}},
         "invalid args `preset` for command `save_film_preset`: invalid type: integer `5`, expected struct FilmPreset"},
        {"delete_film_preset", json{{"id", 3}},
         "invalid args `id` for command `delete_film_preset`: invalid type: integer `3`, expected a string"},
    };
    // All cases run in one bridge, one after another, so a refusal must also leave it able to
    // answer the next call.
    for (const auto& c : cases) {
        auto r = b.call(c.cmd, c.args);
        ASSERT_FALSE(r.ok) << c.cmd;
        EXPECT_EQ(r.error(), c.error) << c.cmd;
    }
    // None of the refused saves may have written a file, not even one refused over a single field.
    EXPECT_TRUE(fs::is_empty(presets_of(home.path())));
    EXPECT_EQ(b.finish(), 0);
}

// A delete replies with null and success whether or not it removed anything, so the reply proves
// little; the checks on the files afterwards are what count.
TEST(PresetCommands, DeleteRemovesOnlyPresetFiles) {
    TempDir home;
    Bridge b(home.path());
    auto saved = b.call("save_film_preset", json{{"preset", film("x", "Keep Me")}});
    ASSERT_TRUE(saved.ok);
    // Has the name of a film preset but lies outside the presets directory, so the name alone must
    // not be enough for a delete.
    const fs::path outside = home.path() / "film_Outside.txt";
    write_file(outside, "x");
    // The opposite case: inside the presets directory, but without the name of a preset file.
    const fs::path other = presets_of(home.path()) / "notes.md";
    write_file(other, "x");
    // Right directory and right name, but a symbolic link: neither the link nor the file it points
    // to may go.
    const fs::path link = presets_of(home.path()) / "film_Link.txt";
    fs::create_symlink(outside, link);
    // The path with ".." climbs four levels from the presets directory and arrives at the home
    // folder, where film_Outside.txt lies. It starts with the right directory, so comparing the
    // beginning of the path would not be enough to turn it down.
    for (const std::string& id :
         {std::string("film_1712345678901"), outside.string(), other.string(), link.string(),
          (presets_of(home.path()) / "film_None.txt").string(),
          (presets_of(home.path()) / ".." / ".." / ".." / ".." / "film_Outside.txt").string(), std::string("")}) {
        auto r = b.call("delete_film_preset", json{{"id", id}});
        ASSERT_TRUE(r.ok) << id << ": " << r.error();
        EXPECT_TRUE(r.value.is_null());
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(other));
    // Asks about the link itself; fs::exists would follow it and report on the target.
    EXPECT_TRUE(fs::is_symlink(link));
    // The kind of the command plays no part; a second delete is a quiet success.
    for (int i = 0; i < 2; ++i) {
        // A film is deleted through the lens command, and then once more when its file is already
        // gone.
        auto r = b.call("delete_lens_preset", json{{"id", saved.value["id"]}});
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.value.is_null());
    }
    EXPECT_FALSE(fs::exists(saved.value["id"].get<std::string>()));
    EXPECT_EQ(b.finish(), 0);
}

TEST(PresetCommands, CustomConfigIsHandedOverUnread) {
    TempDir home;
    // The configuration lies beside the presets directory, not in it.
    const fs::path config = presets_of(home.path()).parent_path() / "custom_config.json";
    fs::create_directories(config.parent_path());
    write_file(config, "{ not json, but the page's business\n");
    Bridge b(home.path());
    // The text must arrive exactly as written, with its final line break, although it is not valid
    // JSON.
    EXPECT_EQ(b.call("load_custom_config").value, json("{ not json, but the page's business\n"));
    fs::remove(config);
    EXPECT_EQ(b.call("load_custom_config").value, json(""));
    // Existence follows links: a link to nothing is no file either.
    fs::create_symlink(home.path() / "gone.json", config);
    EXPECT_EQ(b.call("load_custom_config").value, json(""));
    fs::remove(config);
    fs::create_directories(config);
    // A directory under this name does exist, so it is not treated as a missing file: the read
    // fails and the system's text comes back behind the command's own prefix.
    auto dir = b.call("load_custom_config");
    ASSERT_FALSE(dir.ok);
    EXPECT_EQ(dir.error(), "Failed to read config file: Is a directory (os error 21)");
    fs::remove(config);
    // These two bytes cannot occur in UTF-8. The text is refused as a whole and not handed over
    // with replacement characters.
    write_file(config, "\xff\xfe");
    auto bad = b.call("load_custom_config");
    ASSERT_FALSE(bad.ok);
    EXPECT_EQ(bad.error(), "Failed to read config file: stream did not contain valid UTF-8");
    EXPECT_EQ(b.finish(), 0);
}

// In process: a poisoned lock and a write that fails as root.
class PresetCommandsInProcess : public ::testing::Test {
protected:
    // Works like the bridge but within the test's own process, so that a test can lower a limit of
    // that process or take the lock itself. The state and the test share one storage object, which
    // is why a lock poisoned through shared_ is seen by the commands.
    PresetCommandsInProcess()
        : shared_(std::make_shared<storage::SharedStorage>(storage::Storage{tmp_.path() / "data"})),
          app_(&state_, nullptr, nullptr) {
        fs::create_directories(tmp_.path() / "data" / "presets");
        state_.manage(shared_);
        commands::register_presets(table_);
    }
    commands::Reply call(const std::string& n, const json& args = json::object()) { return table_.call(n, args, app_); }
    TempDir tmp_;
    std::shared_ptr<storage::SharedStorage> shared_;
    shell::StateRegistry state_;
    // Was given the address of state_ and so must stay declared after it.
    shell::AppHandle app_;
    commands::CommandTable table_;
};

TEST_F(PresetCommandsInProcess, AFailedSaveRepliesTheSystemTextAndChangesNothing) {
    auto saved = call("save_film_preset", json{{"preset", film("x", "Kodak Portra 400")}});
    ASSERT_TRUE(saved.ok());
    const std::string path = (*saved)["id"];
    const std::string before = read_file(path);
    json edited = *saved;
    edited["iso"] = "1600";
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error instead, so this has to come before the limit is lowered.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowers the soft limit alone. The hard limit stays, so the old value can be set again without
    // special rights. Ten bytes are less than any preset file needs.
    small.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &small);
    auto failed = call("save_film_preset", json{{"preset", edited}});
    // The limit and the handler are put back before the first assertion: a failing ASSERT leaves
    // the test at once, and the rest of the process would otherwise run on under the ten-byte
    // limit.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "File too large (os error 27)");
    // The failed write must not have touched the stored file, so the new content cannot have been
    // written straight over the old.
    EXPECT_EQ(read_file(path), before);
    auto list = call("load_film_presets");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["iso"], "400");
}

TEST_F(PresetCommandsInProcess, APoisonedLockStopsAllButDeletes) {
    // Saved before the lock is poisoned, as a save afterwards is refused and there would be
    // nothing to delete.
    auto saved = call("save_film_preset", json{{"preset", film("x", "Doomed")}});
    ASSERT_TRUE(saved.ok());
    try {
        // The guard is still alive when the exception leaves the block, and being released during
        // that unwinding is what poisons the lock. The catch does nothing more than let the test
        // go on.
        auto g = shared_->lock();
        throw std::runtime_error("a command failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    for (const char* n : {"load_film_presets", "load_lens_presets", "load_camera_presets", "load_custom_config"}) {
        auto r = call(n);
        ASSERT_FALSE(r.ok()) << n;
        EXPECT_EQ(r.error(), "poisoned lock: another task failed inside") << n;
    }
    // A save is refused with the same text as the loads, before anything about the preset itself
    // is reported.
    auto s = call("save_film_preset", json{{"preset", film("x", "Other")}});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "poisoned lock: another task failed inside");
    // Deleting has to work in spite of the poisoned lock, and the file must really be gone. The
    // camera command is used on a film here, as the kind in the command's name plays no part.
    auto d = call("delete_camera_preset", json{{"id", (*saved)["id"]}});
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_FALSE(fs::exists((*saved)["id"].get<std::string>()));
}

}  // namespace

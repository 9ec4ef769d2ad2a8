// The usage store: its file, pins, counts, the lenses per camera, the fresh
// store read for anything unreadable, and changes that never start from it.
#include "commands/usage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "commands/families.hpp"
#include "storage/storage.hpp"
#include "support/bridge.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commands::usage::UsageRecord;
using commands::usage::UsageStore;
using nlohmann::json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs the usage commands against a real storage folder inside a temporary directory. Each test
// gets its own instance, so files, managed state and the command table are not carried over from
// one test to the next.
class Usage : public ::testing::Test {
protected:
    // The storage root is the "data" folder under the temporary directory. The same shared object
    // is handed to state_ and kept in shared_, so a test can disturb the very lock the commands
    // take.
    Usage()
        : shared_(std::make_shared<storage::SharedStorage>(storage::Storage{tmp_.path() / "data"})),
          app_(&state_, nullptr, nullptr) {
        state_.manage(shared_);
        commands::register_usage(table_);
    }
    fs::path file() const { return tmp_.path() / "data" / "usage.json"; }
    // A refused command is recorded as a failure but does not end the test. The caller then gets a
    // null json, so the comparisons that follow fail too instead of reading a value that isn't
    // there.
    json call(const std::string& n, const json& args = json::object()) {
        auto r = table_.call(n, args, app_);
        EXPECT_TRUE(r.ok()) << n << ": " << (r.ok() ? "" : r.error());
        return r.ok() ? json(*r) : json();
    }
    // The mirror of call(): success is the failure here, and an empty string comes back so that a
    // comparison with the expected message fails as well.
    std::string fail(const std::string& n, const json& args) {
        auto r = table_.call(n, args, app_);
        EXPECT_FALSE(r.ok()) << n;
        return r.ok() ? "" : r.error();
    }
    json pin(const std::string& kind, const std::string& key, bool pinned) {
        return call("set_preset_pinned", json{{"kind", kind}, {"key", key}, {"pinned", pinned}});
    }
    json record(const json& r) { return call("record_preset_usage", json{{"record", r}}); }

    // The order of these members matters. They are built from top to bottom, and the constructor
    // reads tmp_.path() for shared_ and takes the address of state_ for app_. They are destroyed
    // in reverse, so the folder outlives the storage that uses it.
    TempDir tmp_;
    std::shared_ptr<storage::SharedStorage> shared_;
    shell::StateRegistry state_;
    shell::AppHandle app_;
    commands::CommandTable table_;
};

// The store as a reply carries it when nothing was recorded. Comparing json objects ignores the
// order of keys, so field order needs the text comparison in FileFormatIsPrettyInFieldOrder.
const json kFresh =
    json{{"version", 1}, {"pinned", json::object()}, {"usage", json::object()}, {"camera_lens", json::object()}};

TEST_F(Usage, NoFileGivesTheFreshStoreAndWritesNothing) {
    EXPECT_EQ(call("get_usage_store"), kFresh);
    // Reading must not create the file as a side effect; only a change may.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Usage, FileFormatIsPrettyInFieldOrder) {
    UsageStore s;
    s.version = 3;
    // Deliberately not alphabetical: pins are an ordered list and must be written as they stand,
    // not sorted.
    s.pinned["film"] = {"b", "a"};
    s.usage["lens"]["x"] = {2, "2024-05-01T10:00:00.123+00:00"};
    // The bare index creates an empty lens map for the camera. It has to appear in the text as {}
    // and not be dropped.
    s.camera_lens["cam"];
    EXPECT_EQ(commands::usage::to_file_text(s),
              "{\n  \"version\": 3,\n  \"pinned\": {\n    \"film\": [\n      \"b\",\n      \"a\"\n    ]\n  },\n"
              "  \"usage\": {\n    \"lens\": {\n      \"x\": {\n        \"count\": 2,\n"
              "        \"last_used\": \"2024-05-01T10:00:00.123+00:00\"\n      }\n    }\n  },\n"
              "  \"camera_lens\": {\n    \"cam\": {}\n  }\n}");
    EXPECT_EQ(commands::usage::to_file_text(UsageStore{}),
              "{\n  \"version\": 1,\n  \"pinned\": {},\n  \"usage\": {},\n  \"camera_lens\": {}\n}");
    // The reply carries the same object.
    pin("film", "a", true);
    const std::string text = read_file(file());
    // The file ends at the closing brace, with no newline after it.
    EXPECT_EQ(text.back(), '}');
    EXPECT_FALSE(fs::exists(tmp_.path() / "data" / "usage.json.tmp"));
    EXPECT_EQ(json::parse(text), call("get_usage_store"));
}

// The latest pin goes to the front of its kind, and keys are trimmed before they are stored or
// looked up.
TEST_F(Usage, PinOrder) {
    pin("film", "a", true);
    EXPECT_EQ(pin("film", "b", true)["pinned"]["film"], json({"b", "a"}));
    // Pinning a key again moves it and does not add it twice: ["b","a"] becomes ["a","b"], not
    // ["a","b","a"].
    EXPECT_EQ(pin("film", "a", true)["pinned"]["film"], json({"a", "b"}));
    EXPECT_EQ(pin("film", " b ", false)["pinned"]["film"], json({"a"}));
    // Unpinning in a fresh kind leaves an empty list, written.
    EXPECT_EQ(pin("lens", "zzz", false)["pinned"]["lens"], json::array());
    EXPECT_EQ(json::parse(read_file(file()))["pinned"]["lens"], json::array());
    EXPECT_EQ(pin("camera", "  c1\t", true)["pinned"]["camera"], json({"c1"}));
}

TEST_F(Usage, PinRefusalsBeforeAnyFileAccess) {
    EXPECT_EQ(fail("set_preset_pinned", json{{"kind", "Film"}, {"key", "a"}, {"pinned", true}}),
              "Unknown preset kind: Film");
    // Unlike the key, the kind is not trimmed. The message repeats it as given, which is why two
    // spaces follow the colon.
    EXPECT_EQ(fail("set_preset_pinned", json{{"kind", " film"}, {"key", "a"}, {"pinned", true}}),
              "Unknown preset kind:  film");
    EXPECT_EQ(fail("set_preset_pinned", json{{"kind", "film"}, {"key", " "}, {"pinned", true}}), "Empty preset key");
    EXPECT_EQ(fail("set_preset_pinned", json{{"kind", "film"}, {"key", "a"}}),
              "invalid args `pinned` for command `set_preset_pinned`: command set_preset_pinned missing required key "
              "pinned");
    // Two things are wrong here, a missing kind and a number for pinned. The kind is the one
    // reported, so a change in the order of argument checks shows up here.
    EXPECT_EQ(fail("set_preset_pinned", json{{"key", "a"}, {"pinned", 1}}),
              "invalid args `kind` for command `set_preset_pinned`: command set_preset_pinned missing required key "
              "kind");
    EXPECT_EQ(fail("record_preset_usage", json{{"record", "x"}}),
              "invalid args `record` for command `record_preset_usage`: invalid type: string \"x\", expected struct "
              "UsageRecord");
    // A record may also come as an array, read by position. It has three fields, so a fourth
    // element is refused even though the first three are acceptable.
    EXPECT_EQ(fail("record_preset_usage", json{{"record", json::array({nullptr, nullptr, json::array(), 1})}}),
              "invalid args `record` for command `record_preset_usage`: invalid length 4, expected fewer elements in "
              "array");
    EXPECT_EQ(fail("record_preset_usage", json{{"record", json{{"film_key", 5}}}}),
              "invalid args `record` for command `record_preset_usage`: invalid type: integer `5`, expected a string");
    // One check covers all the refusals above: none of them left a file behind.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Usage, RecordingABatch) {
    // A camera key of one space is no camera: only the lens is counted.
    auto s = record(json{{"camera_key", " "}, {"lens_keys", {"x"}}});
    // The time isn't known beforehand, so it is copied from the reply. What the comparison really
    // proves is that "lens" is the only kind present, with no entry for the blank camera.
    EXPECT_EQ(s["usage"],
              json({{"lens", {{"x", {{"count", 1}, {"last_used", s["usage"]["lens"]["x"]["last_used"]}}}}}}));
    EXPECT_EQ(s["camera_lens"], json::object());

    s = record(json{{"camera_key", "cam"}, {"film_key", "f"}, {"lens_keys", {"x", "x", " ", "y"}}});
    // One from the first call plus two from this one, since a key repeated within a batch counts
    // each time. The camera's own count below is 2, because the first call named no camera.
    EXPECT_EQ(s["usage"]["lens"]["x"]["count"], 3);
    EXPECT_EQ(s["camera_lens"]["cam"]["x"]["count"], 2);
    EXPECT_EQ(s["camera_lens"]["cam"]["y"]["count"], 1);
    EXPECT_EQ(s["usage"]["camera"]["cam"]["count"], 1);
    EXPECT_EQ(s["usage"]["film"]["f"]["count"], 1);
    // One stamp for every entry of a call, in the "+00:00" form.
    const std::string stamp = s["usage"]["film"]["f"]["last_used"];
    EXPECT_EQ(stamp.substr(stamp.size() - 6), "+00:00");
    EXPECT_EQ(stamp.find('Z'), std::string::npos);
    EXPECT_TRUE(models::DateTime::parse_rfc3339(stamp).ok());
    for (const json& e : {s["usage"]["lens"]["x"], s["usage"]["lens"]["y"], s["usage"]["camera"]["cam"],
                          s["camera_lens"]["cam"]["x"], s["camera_lens"]["cam"]["y"]})
        EXPECT_EQ(e["last_used"], stamp);

    // A camera without lenses still gets its (empty) map; an array record works too.
    s = call("record_preset_usage", json{{"record", json::array({"cam2"})}});
    // The only element of the array filled the camera key, as the first position of a record. The
    // fields left out count as not given.
    EXPECT_EQ(s["camera_lens"]["cam2"], json::object());
    EXPECT_EQ(s["usage"]["camera"]["cam2"]["count"], 1);
}

// 4294967295 is the largest 32-bit unsigned value. One more use must leave the count there instead
// of wrapping to 0, while the time of last use still moves on.
TEST_F(Usage, CountsStopAtTheTop) {
    fs::create_directories(file().parent_path());
    write_file(file(), R"({"usage":{"film":{"f":{"count":4294967295,"last_used":"x"}}}})");
    auto s = record(json{{"film_key", "f"}});
    EXPECT_EQ(s["usage"]["film"]["f"]["count"], 4294967295u);
    EXPECT_NE(s["usage"]["film"]["f"]["last_used"], "x");
}

// A camera keeps at most 40 lenses, and those used longest ago are dropped when a record for that
// camera adds more.
TEST_F(Usage, FortyLensesPerCamera) {
    UsageStore st;
    for (int i = 0; i < 40; ++i) {
        char stamp[64];
        // The seconds run from 00 to 39, so lens0 is the oldest and lens39 the newest. The padding
        // to two digits keeps each stamp well formed.
        std::snprintf(stamp, sizeof stamp, "2024-01-01T00:00:%02d+00:00", i);
        st.camera_lens["cam"]["lens" + std::to_string(i)] = {1, stamp};
    }
    st.camera_lens["other"];
    // Already over the limit at 45, to show that recording for "cam" leaves another camera's list
    // alone.
    for (int i = 0; i < 45; ++i) st.camera_lens["other"]["o" + std::to_string(i)] = {1, "2020-01-01T00:00:00+00:00"};
    fs::create_directories(file().parent_path());
    // Writing the store directly skips the pruning done when a use is recorded, so the 45 entries
    // reach the file.
    ASSERT_TRUE(commands::usage::write_store(file(), st).ok());

    auto s = record(json{{"camera_key", "cam"}, {"lens_keys", {"new"}}});
    // 40 lenses plus "new" make 41, so exactly one has to go.
    EXPECT_EQ(s["camera_lens"]["cam"].size(), 40u);
    EXPECT_FALSE(s["camera_lens"]["cam"].contains("lens0"));  // the oldest goes
    EXPECT_TRUE(s["camera_lens"]["cam"].contains("lens1"));
    EXPECT_TRUE(s["camera_lens"]["cam"].contains("new"));
    EXPECT_EQ(s["camera_lens"]["other"].size(), 45u);  // only the recorded camera is pruned
    // The lenses put into camera_lens by hand don't appear in the overall usage, which holds only
    // "new".
    EXPECT_EQ(s["usage"]["lens"].size(), 1u);

    json many = json::array();
    for (int i = 0; i < 45; ++i) many.push_back("m" + std::to_string(i));
    s = record(json{{"camera_key", "fresh"}, {"lens_keys", many}});
    // All 45 share one stamp, so there is no oldest among them. Only the size is checked, not
    // which ones stay.
    EXPECT_EQ(s["camera_lens"]["fresh"].size(), 40u);
    // The limit applies per camera, not to the overall counts: "new" from before plus these 45
    // make 46.
    EXPECT_EQ(s["usage"]["lens"].size(), 46u);
}

TEST_F(Usage, UnreadableFilesReadAsTheFreshStore) {
    fs::create_directories(file().parent_path());
    struct Case {
        const char* what;
        std::string text;
        // Whether parse_store accepts the text. When false, get_usage_store must also answer with
        // the fresh store.
        bool readable;
    };
    const std::vector<Case> cases = {
        {"empty object", "{}", true},
        {"unknown keys", R"({"version":7,"extra":[1,{"a":2}]})", true},
        {"white space after", "{}\n \t", true},
        {"entry without last_used", R"({"usage":{"film":{"f":{"count":1}}}})", false},
        {"entry without count", R"({"camera_lens":{"c":{"l":{"last_used":"x"}}}})", false},
        {"count too big", R"({"usage":{"film":{"f":{"count":4294967296,"last_used":"x"}}}})", false},
        {"negative count", R"({"usage":{"film":{"f":{"count":-1,"last_used":"x"}}}})", false},
        {"version as text", R"({"version":"1"})", false},
        {"version too big", R"({"version":4294967296})", false},
        {"null map", R"({"pinned":null})", false},
        {"pinned not a list", R"({"pinned":{"film":"a"}})", false},
        {"duplicate top key", R"({"version":1,"version":2})", false},
        {"duplicate kind", R"({"pinned":{"film":[],"film":["a"]}})", false},
        {"duplicate entry key",
         R"({"usage":{"film":{"f":{"count":1,"last_used":"x"},"f":{"count":1,"last_used":"x"}}}})", false},
        {"duplicate unknown key", R"({"x":1,"x":2})", false},
        {"trailing text", "{} x", false},
        {"not json", "version: 1", false},
        {"not UTF-8", "{\"pinned\":{\"film\":[\"\xff\"]}}", false},
        {"an array", "[]", false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) {
        write_file(file(), c.text);
        // The parser is asked directly as well, because the command hides the error: a file
        // wrongly refused and a file that is really empty would give the same reply.
        auto parsed = commands::usage::parse_store(c.text);
        EXPECT_EQ(parsed.ok(), c.readable) << c.what;
        const json got = call("get_usage_store");
        if (!c.readable) {
            EXPECT_EQ(got, kFresh) << c.what;
        }
    }
    write_file(file(), R"({"version":7})");
    // A change keeps the version found in the file and does not put it back to 1.
    EXPECT_EQ(pin("film", "a", true)["version"], 7);

    // One bad entry spoils the file for reading, but a change never starts
    // from the fresh store in its place: it fails, and the file stays.
    const std::string spoilt = R"({"pinned":{"lens":["old"]},"usage":{"film":{"f":{"count":1}}}})";
    write_file(file(), spoilt);
    const std::string why = fail("set_preset_pinned", json{{"kind", "film"}, {"key", "a"}, {"pinned", true}});
    // rfind with position 0 can only match at the start, so this checks the prefix of the message.
    EXPECT_EQ(why.rfind("Failed to read usage.json: ", 0), 0u) << why;
    EXPECT_NE(why.find("missing field `last_used`"), std::string::npos) << why;
    EXPECT_NE(why.find("the file was left as it is, and this change was not saved"), std::string::npos) << why;
    // Both changing commands load the store the same way, so they must give the same message for
    // the same file.
    EXPECT_EQ(fail("record_preset_usage", json{{"record", {{"film_key", "f"}}}}), why);
    EXPECT_EQ(read_file(file()), spoilt);
    // Reading and changing differ on purpose: the same spoilt file still reads as the fresh store,
    // so that one bad entry doesn't make the read command fail.
    EXPECT_EQ(call("get_usage_store"), kFresh);

    // A folder where the file should be: read as fresh, never a crash.
    fs::remove(file());
    fs::create_directories(file());
    EXPECT_EQ(call("get_usage_store"), kFresh);
}

TEST_F(Usage, ClearWritesTheFreshStoreEvenOverAnUnreadableFile) {
    fs::create_directories(file().parent_path());
    write_file(file(), "garbage");
    // Clearing doesn't need the old contents, so unlike the other changes it works on a file that
    // can't be parsed.
    EXPECT_EQ(call("clear_preset_usage"), kFresh);
    EXPECT_EQ(read_file(file()), commands::usage::to_file_text(UsageStore{}));
    pin("film", "a", true);
    EXPECT_EQ(call("clear_preset_usage"), kFresh);
}

TEST_F(Usage, AFailedWriteKeepsWhatIsThereAndLeavesNoWorkFile) {
    // A folder in the file's place can't be read as a store, nor replaced
    // by a file, as root neither.
    fs::create_directories(file() / "keep");
    const std::string err = fail("set_preset_pinned", json{{"kind", "film"}, {"key", "a"}, {"pinned", true}});
    EXPECT_EQ(err, "Failed to read usage.json: Is a directory (os error 21) (the file was left as it is, and this "
                   "change was not saved)");
    // Even an empty record loads the store first, so it meets the same error as a pin.
    EXPECT_EQ(fail("record_preset_usage", json{{"record", json::object()}}), err);
    // Clearing doesn't read first. The error comes from the write itself, without the "Failed to
    // read" text around it.
    EXPECT_EQ(fail("clear_preset_usage", json::object()), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(file() / "keep"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_.path() / "data")) names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // The lock file belongs to the storage. Any further name would be a work file left by the
    // failed clear.
    EXPECT_EQ(names, (std::vector<std::string>{"kelvra.lock", "usage.json"}));
}

TEST_F(Usage, APoisonedLockStopsEveryUsageCommand) {
    try {
        // The guard must be alive when the exception is thrown: being destroyed during unwinding
        // is what marks the lock as poisoned.
        auto g = shared_->lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    // The arguments are all valid, so the lock is the only reason left for a refusal.
    for (const auto& [n, args] : std::vector<std::pair<std::string, json>>{
             {"get_usage_store", json::object()},
             {"set_preset_pinned", json{{"kind", "film"}, {"key", "a"}, {"pinned", true}}},
             {"record_preset_usage", json{{"record", json::object()}}},
             {"clear_preset_usage", json::object()}})
        EXPECT_EQ(fail(n, args), "poisoned lock: another task failed inside") << n;
    // The kind check comes before the lock.
    EXPECT_EQ(fail("set_preset_pinned", json{{"kind", "x"}, {"key", "a"}, {"pinned", true}}), "Unknown preset kind: x");
    EXPECT_FALSE(fs::exists(file()));
}

TEST(UsageThroughBridge, StoreSurvivesARestart) {
    // Declared outside the inner block so that both bridges use the same home folder.
    TempDir home;
    {
        testing_support::Bridge b(home.path());
        auto r = b.call("set_preset_pinned", json{{"kind", "camera"}, {"key", "nikon|f3"}, {"pinned", true}});
        ASSERT_TRUE(r.ok) << r.error();
        ASSERT_TRUE(b.call("record_preset_usage", json{{"record", {{"camera_key", "nikon|f3"}}}}).ok);
        // The first run must end cleanly before the second starts; what the second one sees can
        // then only come from disk.
        EXPECT_EQ(b.finish(), 0);
    }
    testing_support::Bridge b(home.path());
    auto r = b.call("get_usage_store");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value["pinned"]["camera"], json({"nikon|f3"}));
    EXPECT_EQ(r.value["usage"]["camera"]["nikon|f3"]["count"], 1);
    EXPECT_TRUE(fs::exists(home.path() / "Library" / "Application Support" / "Kelvra" / "usage.json"));
    EXPECT_EQ(b.finish(), 0);
}

}  // namespace

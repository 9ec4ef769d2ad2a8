// Whatever a save stores, its next load reads and a restore of its backup
// brings back; whatever would not come back is refused at the save, with
// the rule's text, and nothing is stored. Every field of every kind is
// tried blank and odd; and the preset files at the 64 KiB bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/backup.hpp"
#include "commands/families.hpp"
#include "storage/preset_file.hpp"
#include "storage/preset_rules.hpp"
#include "storage/storage.hpp"
#include "support/preset_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace bk = commands::backup;
using nlohmann::json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// One data folder with the commands on it.
struct Folder {
    // The storage is built once and shared: state.manage hands it to the commands, and through()
    // passes the same object straight to the backup functions, so both work on one folder under
    // one lock. Members are initialised in the order they are declared, which puts state before
    // app, whose constructor takes its address.
    explicit Folder(const fs::path& base)
        : base(base), shared(std::make_shared<storage::SharedStorage>(storage::Storage{base})), app(&state, nullptr, nullptr) {
        // Makes the missing parents too, so a caller can name a folder such as "1/from" before
        // anything of it exists. The check after a refused save lists this directory and needs it
        // to be there.
        fs::create_directories(base / "presets");
        state.manage(shared);
        commands::register_presets(table);
    }
    commands::Reply call(const std::string& n, const json& args = json::object()) { return table.call(n, args, app); }
    // A failed load is recorded as a test failure and then turned into an empty array, so callers
    // can go on to check the size without looking at the reply first.
    json list(const std::string& kind) {
        auto r = call("load_" + kind + "_presets");
        EXPECT_TRUE(r.ok());
        return r.ok() ? json(*r) : json::array();
    }
    fs::path base;
    std::shared_ptr<storage::SharedStorage> shared;
    shell::StateRegistry state;
    // Holds the address of state and so has to stay declared after it.
    shell::AppHandle app;
    commands::CommandTable table;
};

// Chooses the values the sweep puts into a field: Text gets odd_texts(), Optional the same plus
// null, List gets odd_lists() plus null, and Flag gets false and true.
enum class Type { Text, Optional, List, Flag };

// One field to vary. With a text in `missing`, a blank value must be refused with exactly that
// text; with nullptr, a blank value must be saved like the others.
struct Field {
    const char* key;
    Type type;
    const char* missing;  // the rule's text when the field is blank, or nullptr
};

// What the tests need to drive one kind of preset. `word` is built into the command names, as in
// "save_film_preset" and "load_film_presets", and `section` goes into the export options.
struct Kind {
    const char* word;     // "film"
    const char* section;  // "films"
    // A preset that has to be accepted as it stands. Each trial copies it and changes a field, so
    // a refusal can be put down to that change.
    json base;
    std::vector<Field> fields;
};

// The order is part of the contract: other tests take film as kinds()[0], lens as kinds()[1] and
// camera as kinds()[2]. The lens carries focal_length_35mm in its base but not among its fields,
// because comparable() drops it and a trial on it would prove nothing.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = {
        {"film",
         "films",
         json{{"id", "film_1"},
              {"name", "Kodak Portra 400"},
              {"manufacturer", "Kodak"},
              {"film_name", "Portra"},
              {"film_stock_type", "Colour Negative (C-41)"},
              {"iso", "400"},
              {"format", "35mm"},
              {"icon", "films/35mm.svg"},
              {"created", "2001-01-01T00:00:00Z"},
              {"modified", "2001-01-01T00:00:00Z"}},
         {{"name", Type::Text, nullptr},
          {"manufacturer", Type::Text, "Missing manufacturer"},
          {"film_name", Type::Text, "Missing film name"},
          {"film_stock_type", Type::Optional, nullptr},
          {"iso", Type::Text, "Missing ISO"},
          {"format", Type::Text, "Missing format"},
          {"icon", Type::Optional, nullptr}}},
        {"lens",
         "lenses",
         json{{"id", "lens_1"},
              {"name", "Nikkor 50mm f/1.8"},
              {"lens_name", "Nikkor 50mm"},
              {"manufacturer", "Nikon"},
              {"model", "AI-S"},
              {"focal_min", "50"},
              {"focal_max", "50"},
              {"focal_length_35mm", "75"},
              {"aperture_max", "1.8"},
              {"aperture_min", "16"},
              {"lens_serial", "12345"},
              {"icon", "lenses/lens-prime.svg"},
              {"created", "2001-01-01T00:00:00Z"},
              {"modified", "2001-01-01T00:00:00Z"}},
         {{"name", Type::Text, nullptr},
          {"lens_name", Type::Text, "Missing lens name"},
          {"manufacturer", Type::Optional, nullptr},
          {"model", Type::Optional, nullptr},
          {"focal_min", Type::Text, "Missing min focal length"},
          {"focal_max", Type::Optional, nullptr},
          {"aperture_max", Type::Text, "Missing max aperture"},
          {"aperture_min", Type::Optional, nullptr},
          {"lens_serial", Type::Optional, nullptr},
          {"icon", Type::Optional, nullptr}}},
        {"camera",
         "cameras",
         json{{"id", "camera_1"},
              {"name", "Nikon F3"},
              {"manufacturer", "Nikon"},
              {"model", "F3"},
              {"serial", "1234567"},
              {"film_format", "35mm"},
              {"supported_frame_sizes", {"24x36"}},
              {"interchangeable_backs", true},
              {"created", "2001-01-01T00:00:00Z"},
              {"modified", "2001-01-01T00:00:00Z"}},
         {{"name", Type::Text, nullptr},
          {"manufacturer", Type::Text, "Missing manufacturer"},
          {"model", Type::Text, "Missing model"},
          {"serial", Type::Text, nullptr},
          {"film_format", Type::Optional, nullptr},
          {"supported_frame_sizes", Type::List, nullptr},
          {"interchangeable_backs", Type::Flag, nullptr}}},
    };
    return k;
}

// Values a field can hold that are blank, or odd for a one-line text file.
struct Odd {
    const char* what;
    // Held as JSON, not as a string, so that the same struct can carry null, a list or a flag.
    json value;
    // Whether a required field must refuse the value. It matters where the field has a `missing`
    // text; the list and flag values leave it false.
    bool blank;
};

// The blank ones include Unicode spaces, so a rule that trims ASCII alone would fail here. The
// zero-width space counts as text and has to be stored. The control character is written as two
// literals because "\x01b" would be read as one longer hex escape.
std::vector<Odd> odd_texts() {
    return {
        {"empty", "", true},
        {"spaces", "   ", true},
        {"tab and line break", "\t\r\n", true},
        {"no-break and em spaces", "\u00a0\u2003", true},
        {"padded", "  400  ", false},
        {"a line break inside", "Portra\nISO: 1600", false},
        {"a carriage return inside", "a\rb", false},
        {"a colon", "Key: value: more", false},
        {"a backslash and quotes", "a\\b \"c\"", false},
        {"marks and other scripts", "Caf\u00e9 \u03a9 \u5199\u771f", false},
        {"combining accent (NFD)", "Cafe\u0301", false},
        {"a zero-width space", "\u200b", false},
        {"a control character", "a\x01" "b", false},
        {"long", std::string(2000, 'x'), false},
    };
}

// Some of these cannot come back as given: one item "6x6, 6x7" holds the separator of the file's
// line. The round trip therefore compares the reply of the save with later loads, not with the
// input.
std::vector<Odd> odd_lists() {
    return {{"empty list", json::array(), false},
            {"an empty item", json{""}, false},
            {"blank items", json{" ", "\t"}, false},
            {"an item holding the separator", json{"6x6, 6x7"}, false},
            {"a line break in an item", json{"6x6\n6x7", "4x5"}, false},
            {"padded items", json{" 6x6 ", "6x7 "}, false}};
}

// The preset without what a file can't hold to the second: its stamps, and
// (for a lens) the 35 mm focal length, which has no line.
json comparable(json p) {
    // The id is the path of the preset's file, which differs between the folder saved to and the
    // one restored to. through() compares it on its own where it has to match.
    p.erase("id");
    p.erase("created");
    p.erase("modified");
    p.erase("focal_length_35mm");
    return p;
}

class RoundTrip : public ::testing::Test {
protected:
    // The old HOME is copied into a string before setenv runs, since the pointer from getenv may
    // no longer be valid after the variable changes.
    RoundTrip() {
        if (const char* h = std::getenv("HOME")) saved_home_ = h;
        // The backups carry no configuration here; HOME only keeps them off the real one.
        ::setenv("HOME", tmp_.path().c_str(), 1);
    }
    ~RoundTrip() override {
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    }

    // Saves `preset` into a fresh folder and follows it through a load, a
    // backup and a restore into another fresh folder. Returns the refusal,
    // when the save was refused.
    std::optional<std::string> through(const Kind& k, const json& preset, const std::string& trace) {
        // The same checks run for a great many values; the trace puts the kind, field and value on
        // each failure reported from in here.
        SCOPED_TRACE(trace);
        // The counter moves on with each call, giving roots "1", "2" and so on, so one trial
        // cannot find files left by another.
        const fs::path root = tmp_.path() / std::to_string(++round_);
        Folder from(root / "from");
        auto saved = from.call(std::string("save_") + k.word + "_preset", json{{"preset", preset}});
        // A refusal is checked twice: the load must list nothing, and the directory itself must be
        // empty, which also catches a leftover file that a load would pass over.
        if (!saved.ok()) {
            EXPECT_TRUE(from.list(k.word).empty()) << "a refused save stored something";
            EXPECT_TRUE(fs::is_empty(root / "from" / "presets"));
            return saved.error();
        }
        const json loaded = from.list(k.word);
        EXPECT_EQ(loaded.size(), 1u);
        // The ASSERT macros need a function returning void, so this one stops by hand. The failure
        // is already recorded by then, and nullopt says no more than that the save was not
        // refused.
        if (loaded.size() != 1) return std::nullopt;
        // The reply is what the next load reads.
        EXPECT_EQ(comparable(*saved), comparable(loaded[0]));
        // Compared apart from the rest, because comparable() has taken the id out of both sides.
        EXPECT_EQ((*saved)["id"].get<std::string>(), loaded[0]["id"].get<std::string>());

        const fs::path archive = root / "backup.zip";
        // `word` is a plain C string; making one side a std::string compares the text and not the
        // pointers. One of the three kind flags comes out true, the one for the kind under test.
        bk::BackupExportOptions options{k.section, k.word == std::string("camera"), k.word == std::string("film"),
                                        k.word == std::string("lens"), false};
        auto exported = bk::export_backup(archive.string(), options, *from.shared);
        EXPECT_TRUE(exported.ok()) << (exported.ok() ? "" : exported.error());

        Folder to(root / "to");
        auto preview = bk::preview_backup(archive.string(), *to.shared);
        EXPECT_TRUE(preview.ok());
        if (preview.ok()) {
            // The streamed part is evaluated when the expectation fails, that is, when `invalid`
            // has an entry, so index 0 is not read on an empty list.
            EXPECT_TRUE(preview->invalid.empty()) << preview->invalid[0].reason;
        }
        // The target folder was just made and holds no presets, so the decisions are left empty.
        auto imported = bk::import_backup_with_decisions(archive.string(), {}, *to.shared);
        EXPECT_TRUE(imported.ok()) << (imported.ok() ? "" : imported.error());
        if (!imported.ok()) return std::nullopt;
        EXPECT_TRUE(imported->invalid.empty()) << imported->invalid[0].reason;
        // Summing the three counts lets one line serve every kind: whichever was saved, a single
        // preset must have been added.
        EXPECT_EQ(imported->cameras_added + imported->films_added + imported->lenses_added, 1u);
        const json restored = to.list(k.word);
        EXPECT_EQ(restored.size(), 1u);
        if (restored.size() == 1) {
            EXPECT_EQ(comparable(restored[0]), comparable(loaded[0]));
            // Both sides were read from files, so the stamps must match exactly. The reply of the
            // save is not held to this, as its stamps can be finer than the whole seconds a file
            // keeps.
            EXPECT_EQ(restored[0]["created"], loaded[0]["created"]);
            EXPECT_EQ(restored[0]["modified"], loaded[0]["modified"]);
        }
        return std::nullopt;
    }

    TempDir tmp_;
    std::optional<std::string> saved_home_;
    // Number of the current trial, raised by through() before use.
    int round_ = 0;
};

TEST_F(RoundTrip, EveryFieldBlankOrOddComesBackOrIsRefusedAtTheSave) {
    for (const Kind& k : kinds()) {
        // The unchanged base goes first: if it were refused, the results for the single fields
        // would mean nothing.
        EXPECT_EQ(through(k, k.base, std::string(k.word) + " as it is"), std::nullopt);
        for (const Field& f : k.fields) {
            std::vector<Odd> values;
            if (f.type == Type::Flag) {
                values = {{"false", false, false}, {"true", true, false}};
            } else if (f.type == Type::List) {
                values = odd_lists();
                values.push_back({"null", nullptr, false});
            } else {
                values = odd_texts();
                if (f.type == Type::Optional) values.push_back({"null", nullptr, false});
            }
            for (const Odd& v : values) {
                json p = k.base;
                p[f.key] = v.value;
                const std::string trace = std::string(k.word) + " " + f.key + ": " + v.what;
                const auto refused = through(k, p, trace);
                if (f.missing && v.blank) {
                    EXPECT_EQ(refused, std::optional<std::string>(f.missing)) << trace;
                } else {
                    EXPECT_EQ(refused, std::nullopt) << trace;
                }
            }
        }
    }
}

// With two required fields blank at once, the rule's own order decides which is named. For a film
// that is format before ISO, although the table above lists them the other way round, so the table
// must not be taken for the order of the checks.
TEST_F(RoundTrip, TheFirstBlankRequiredFieldIsTheOneNamed) {
    json film = kinds()[0].base;
    film["iso"] = " ";
    film["format"] = "";
    EXPECT_EQ(through(kinds()[0], film, "format and ISO"), "Missing format");
    json lens = kinds()[1].base;
    lens["aperture_max"] = "";
    lens["focal_min"] = "\t";
    EXPECT_EQ(through(kinds()[1], lens, "focal and aperture"), "Missing min focal length");
    json camera = kinds()[2].base;
    camera["manufacturer"] = "";
    camera["model"] = "";
    EXPECT_EQ(through(kinds()[2], camera, "make and model"), "Missing manufacturer");
}

// ---- the 64 KiB bound -----------------------------------------------------------------

// A film whose file is exactly `bytes` long, the length in its stock type.
json film_of_file_size(size_t bytes) {
    // The file is measured once with a stock type of one character, and the rest is filled up. If
    // that file took 200 bytes, a target of 65536 would need 65536 - 200 + 1 = 65337 characters.
    // `bytes` must not be below the measured size, as the subtraction is unsigned.
    json p = kinds()[0].base;
    p["film_stock_type"] = "";
    auto probe = util::json::from_value<models::film::FilmPreset>(p);
    probe->film_stock_type = "x";
    const size_t with_one = storage::preset_file::format_film(*probe).size();
    // The filler is ASCII, so each character adds one byte to the file.
    p["film_stock_type"] = std::string(bytes - with_one + 1, 'x');
    return p;
}

TEST_F(RoundTrip, AFileAtTheBoundIsStoredAndRestoredOnePastItIsRefused) {
    const size_t bound = storage::kMaxPresetFileBytes;
    // The refusal below spells out 65537 and 65536, so the constant is pinned first; a changed
    // bound then fails here with a clear cause.
    ASSERT_EQ(bound, 65536u);
    EXPECT_EQ(through(kinds()[0], film_of_file_size(bound), "at the bound"), std::nullopt);
    const auto refused = through(kinds()[0], film_of_file_size(bound + 1), "one past");
    EXPECT_EQ(refused, "Preset too large: its file would take 65537 bytes, and a preset file holds at most 65536");
}

TEST_F(RoundTrip, AFileThatKeptLinesWouldTakePastTheBoundIsNotWrittenAndTheOldOneStays) {
    // Uses a Folder directly instead of through(), because the file has to be altered by hand
    // between two saves.
    Folder f(tmp_.path() / "data");
    auto saved = f.call("save_film_preset", json{{"preset", kinds()[0].base}});
    ASSERT_TRUE(saved.ok()) << saved.error();
    const fs::path file = (*saved)["id"].get<std::string>();
    // Lines another version wrote, which a save keeps, up to 65,345 bytes.
    std::string text = read_file(file);
    std::string notes;
    while (text.size() + notes.size() + 200 < 65345) notes += "Note: " + std::string(93, 'n') + "\n";
    // Full lines take 100 bytes: 6 for "Note: ", 93 letters and the line break. The loop stops
    // with 101 to 200 bytes to go, and this last line fills them exactly; 7 is its prefix plus its
    // line break. With 150 to go it gets 143 letters.
    notes += "Note: " + std::string(65345 - text.size() - notes.size() - 7, 'n') + "\n";
    write_file(file, text + notes);
    ASSERT_EQ(fs::file_size(file), 65345u);

    // Saved again as it is: still within the bound, the notes kept.
    json same = f.list("film")[0];
    auto kept = f.call("save_film_preset", json{{"preset", same}});
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_NE(read_file(file).find(notes), std::string::npos);

    // Renamed so that the file would pass the bound: refused, the old file
    // as it was, and the preset still there for the next load.
    json longer = f.list("film")[0];
    // Read again after the second save, which rewrote the file; the first text would be the wrong
    // one to compare with.
    const std::string stored = read_file(file);
    // The file is about 191 bytes short of the bound. The name grows from 16 to 400 characters,
    // 384 bytes more, so the kept notes no longer fit beside it.
    longer["name"] = std::string(400, 'L');
    auto refused = f.call("save_film_preset", json{{"preset", longer}});
    ASSERT_FALSE(refused.ok());
    // rfind from position 0 asks whether the text starts with this prefix; the byte count after it
    // is left open.
    EXPECT_EQ(refused.error().rfind("Preset too large: its file would take ", 0), 0u) << refused.error();
    EXPECT_EQ(read_file(file), stored);
    const json after = f.list("film");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["id"], file.string());
    EXPECT_EQ(after[0]["name"], "Kodak Portra 400");
    // The directory must hold the old file alone: neither a file under the new name nor a
    // temporary one may stay behind after the refusal.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{file.filename().string()});
}

}  // namespace

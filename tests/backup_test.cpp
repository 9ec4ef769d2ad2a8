// Backups end to end: export through the real bridge and the real unzip and
// zipinfo tools, archives made here for every error of reading, and imports
// with decisions checked against the preset files they leave on disk.
#include "commands/backup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "support/bridge.hpp"
#include "support/long_names.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "util/zip_reader.hpp"
#include "util/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace bk = commands::backup;
namespace zip = util::zip;
using nlohmann::json;
using testing_support::Bridge;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::tool_output;
using testing_support::crc_of;
using testing_support::write_file;

// ---- fixtures ----------------------------------------------------------------

struct Entry {
    // The order of these members matters: tests build entries positionally, so `{"manifest.json",
    // text, zip::kDeflate, 0, 99}` reads as name, data, method, flags and CRC. A member added in
    // the middle would shift the meaning of those lists, and some of them would still compile.
    std::string name;
    std::string data;
    uint16_t method = zip::kDeflate;  // kDeflate: compressed here; else `data` is stored as given
    // The ZIP general purpose bits, written as given. Bit 0 (value 1) marks an entry as encrypted;
    // archive() sets the bit without encrypting anything, which is enough to test how a reader
    // treats the mark.
    uint16_t flags = 0;
    std::optional<uint32_t> crc;   // a wrong CRC on purpose
    std::optional<uint64_t> size;  // a declared size other than the data's
};

// Builds a whole ZIP archive in memory, its entries in the order given. The checksum and the size
// in the headers describe the uncompressed `data` unless the entry overrides them, so a single
// field can be made to lie while the rest of the archive stays well formed.
std::string archive(const std::vector<Entry>& entries) {
    std::string out;
    // The writer hands its bytes to this sink piece by piece. `out` is captured by reference and
    // must outlive the writer; the empty Status returned means success, so the writer goes on.
    zip::ZipWriter w(zip::DosStamp{}, [&](std::string_view b) -> util::Status {
        out.append(b);
        return {};
    });
    for (const Entry& e : entries) {
        std::string enc = e.data;
        // Deflating happens for kDeflate alone. With another method the bytes go in unchanged
        // under that method's number, so `{"manifest.json", text, 14}` yields plain text labelled
        // as method 14, and kStored yields a correct stored entry.
        if (e.method == zip::kDeflate) enc = *zip::deflate_raw(e.data);
        // EXPECT and not ASSERT, because googletest's fatal assertions can be used only in
        // functions that return void, and this one returns the archive.
        EXPECT_TRUE(w.add_encoded(e.name, e.method, enc, e.crc.value_or(crc_of(e.data)), e.size.value_or(e.data.size()),
                                  e.flags)
                        .ok());
    }
    // The bytes form a complete archive only after finish(), so it has to run before the return.
    // An empty entry list is allowed too: archive({}) gives an archive that opens and is then
    // refused for its missing manifest.
    EXPECT_TRUE(w.finish().ok());
    return out;
}

// Both parameters exist to be made wrong one at a time. The section list says "films" whatever
// else the archive carries; tests put cameras, lenses and a configuration beside this manifest and
// expect them to be read, since the entries present decide and not this list.
std::string manifest_text(const std::string& format = "kelvra-backup", int version = 1) {
    return json{{"format", format},
                {"version", version},
                {"kind", "films"},
                {"created_at", "2024-05-01T10:00:00+00:00"},
                {"sections", json::array({"films"})}}
        .dump(2);
}

// The manifest that passes the checks, for tests that are about something else. Its place in the
// archive is free: some tests put it first and others last.
Entry manifest_entry() {
    return Entry{"manifest.json", manifest_text()};
}

// An incoming film as it stands in presets/films.json. The preset name is joined from maker and
// film name, but the matching key uses manufacturer, film name, format and ISO; tests can
// therefore overwrite "name" to steer the file name without changing which stored preset it
// conflicts with.
json film(const std::string& manufacturer, const std::string& name, const std::string& format = "35mm",
          const std::string& iso = "400", const std::string& id = "/elsewhere/film_x.txt") {
    return json{{"id", id},
                {"name", manufacturer + " " + name},
                {"manufacturer", manufacturer},
                {"film_name", name},
                {"film_stock_type", "Colour Negative (C-41)"},
                {"iso", iso},
                {"format", format},
                {"icon", nullptr},
                {"created", "2023-01-02T03:04:05Z"},
                {"modified", "2023-06-07T08:09:10Z"}};
}

// An incoming camera, matched by manufacturer and model alone. The empty serial matters: written
// to disk it leaves no "Camera Serial" line, which the decisions test uses to tell two
// replacements of one file apart.
json camera(const std::string& manufacturer, const std::string& model, const std::string& id = "/elsewhere/c.txt") {
    return json{{"id", id},
                {"name", manufacturer + " " + model},
                {"manufacturer", manufacturer},
                {"model", model},
                {"serial", ""},
                {"film_format", "35mm"},
                {"supported_frame_sizes", json::array({"24x36"})},
                {"interchangeable_backs", false},
                {"created", "2023-01-02T03:04:05Z"},
                {"modified", "2023-01-02T03:04:05Z"}};
}

// An incoming lens. Leaving out manufacturer or model makes the key fall back to the lens name, so
// `lens("Normal", nullopt, nullopt)` is matched as "normal|50||2", while a lens with both is
// matched by them and its name drops out of the key.
json lens(const std::string& lens_name, std::optional<std::string> manufacturer, std::optional<std::string> model,
          const std::string& focal_min = "50", std::optional<std::string> focal_max = std::nullopt,
          const std::string& aperture = "2") {
    // An absent value becomes an explicit null and the key stays in the object. Both branches
    // build a json so that the conditional expression has one type.
    auto opt = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
    return json{{"id", "/elsewhere/l.txt"},
                {"name", lens_name},
                {"lens_name", lens_name},
                {"manufacturer", opt(manufacturer)},
                {"model", opt(model)},
                {"focal_min", focal_min},
                {"focal_max", opt(focal_max)},
                {"focal_length_35mm", nullptr},
                {"aperture_max", aperture},
                {"aperture_min", nullptr},
                {"lens_serial", nullptr},
                {"icon", nullptr},
                {"created", "2023-01-02T03:04:05Z"},
                {"modified", "2023-01-02T03:04:05Z"}};
}

// A preset file as the app writes it (one "Key: Value" line per field).
void store(const fs::path& presets, const std::string& file,
           const std::vector<std::pair<std::string, std::string>>& lines) {
    // Lines are written in the order given, with a line feed after the last one too. That is why
    // the parameter is a vector of pairs and not a map: tests compare whole files, and may repeat
    // a key or add one the reader does not know.
    std::string text;
    for (const auto& [k, v] : lines) text += k + ": " + v + "\n";
    write_file(presets / file, text);
}

// Preset files of one kind word on disk, each as its key/value lines.
std::map<std::string, std::map<std::string, std::string>> files_of(const fs::path& presets, const std::string& word) {
    // Both maps are sorted, so begin() is the first file name in byte order and doesn't depend on
    // the order in which the directory is listed. Within one file a repeated key keeps its last
    // value, so a test that cares about repeated lines has to look at the raw text.
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& e : fs::directory_iterator(presets)) {
        const std::string name = e.path().filename().string();
        // The rfind with position 0 is a prefix test. The underscore belongs to it, and the
        // extension check leaves out temporary files and the like.
        if (name.rfind(word + "_", 0) != 0 || e.path().extension() != ".txt") continue;
        std::map<std::string, std::string> kv;
        const std::string text = read_file(e.path());
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t eol = text.find('\n', pos);
            // The last line may lack its line feed; then eol is npos and the rest of the text is
            // taken. A carriage return before the line feed is not stripped and would show up at
            // the end of the value.
            const std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
            const size_t colon = line.find(": ");
            // The split is at the first ": ", so a value may hold colons itself: "Created:
            // 2024-01-01 10:00:00" gives the key "Created" and the value "2024-01-01 10:00:00". A
            // line without ": " is dropped from the result.
            if (colon != std::string::npos) kv[line.substr(0, colon)] = line.substr(colon + 2);
            if (eol == std::string::npos) break;
            pos = eol + 1;
        }
        out[name] = kv;
    }
    return out;
}

// Every file under a folder with its bytes, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by full path, so a file added, removed or renamed shows up in a comparison as well as
    // one whose bytes changed. Empty folders and file times are not part of it; the test on
    // unchanged files checks times separately.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
    }
    return out;
}

// A data folder under a temporary HOME (the custom configuration follows HOME).
class BackupTest : public ::testing::Test {
protected:
    // HOME has to point at the temporary folder before the storage is built and before a backup
    // command runs, because the configuration path is worked out from HOME. home_ is declared
    // first and so already exists when this body uses it.
    BackupTest() {
        // The value is copied into a std::string at once: the pointer from getenv may become
        // invalid with the setenv on the next line.
        if (const char* h = std::getenv("HOME")) saved_home_ = h;
        ::setenv("HOME", home_.path().c_str(), 1);
        base_ = home_.path() / "Library" / "Application Support" / "Kelvra";
        fs::create_directories(base_ / "presets");
        // Built here and not in an initializer list because base_ gets its value in this body. The
        // tests pass this one object to the commands, so they share its lock.
        shared_ = std::make_unique<storage::SharedStorage>(storage::Storage{base_});
    }
    ~BackupTest() override {
        // The destructor's body runs before the members are destroyed, so HOME is put back while
        // the temporary folder still exists.
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    }
    fs::path presets() const { return base_ / "presets"; }
    fs::path config() const { return base_ / "custom_config.json"; }
    // Archives to import go under "in", outside the "Library" tree, so that writing one doesn't
    // disturb a snapshot of the data folder. Using a name again overwrites the earlier file.
    fs::path put(const std::string& name, const std::string& bytes) {
        const fs::path p = home_.path() / "in" / name;
        write_file(p, bytes);
        return p;
    }
    std::string presets_entry(const json& list) { return list.dump(2); }

    // Members are destroyed in reverse order of declaration, so the folder outlives the storage
    // object that works in it. Keep it first.
    TempDir home_;
    std::optional<std::string> saved_home_;
    fs::path base_;
    std::unique_ptr<storage::SharedStorage> shared_;
};

// ---- the backup key ------------------------------------------------------------

TEST(BackupKey, TrimsUnicodeWhiteSpaceAndLowerCasesFully) {
    // Lower-casing here is not case folding: the "STRASSE Straße" row keeps its ß, so the two
    // spellings remain different keys. Text made of white space alone comes out empty, which the
    // key functions then treat as a missing part.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Nikon  ", "nikon"},
        {"\u00a0\u2003Nikon\t\n", "nikon"},                        // no-break and em space trimmed
        {"Ilford  HP5", "ilford  hp5"},                            // inner runs stay
        {"\u00c9CLAIR", "\u00e9clair"},                            // É → é
        {"\u0130stanbul", "i\u0307stanbul"},                       // İ → i + combining dot (full mapping)
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final Σ → ς
        {"STRASSE Stra\u00dfe", "strasse stra\u00dfe"},
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(bk::key_part(c.in), c.out) << c.in;
}

// The key parts through ICU's tables, as every part was made before ASCII
// text took a shorter way: the reference for that way.
std::string icu_key_part(const std::string& text) {
    // The length is passed explicitly because the texts compared below include a NUL byte, at
    // which a plain C string would end. From here on the positions count UTF-16 units, hence the
    // moveIndex32 calls that step over a surrogate pair as one character.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t start = 0, end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start && u_isUWhiteSpace(u.char32At(u.moveIndex32(end, -1)))) end = u.moveIndex32(end, -1);
    icu::UnicodeString part(u, start, end - start);
    // The root locale keeps the result the same on every machine. Under a Turkish locale "I" would
    // become a dotless ı, and the same preset would get another key.
    part.toLower(icu::Locale::getRoot());
    std::string out;
    part.toUTF8String(out);
    return out;
}

// Compares key_part with the ICU reference above, which neither composes nor decomposes. Since
// key_part gives one key for both spellings of an accented letter, as a later test checks, the
// reference can agree with it for one of them at most; the texts here therefore use precomposed
// letters.
TEST(BackupKey, AsciiPartsAsTheUnicodeTablesMakeThem) {
    // Every ASCII byte at both ends and inside, alone and in runs, beside
    // letters of both cases; and text with one non-ASCII character anywhere.
    std::vector<std::string> texts;
    for (int c = 0; c < 0x80; ++c) {
        // The count-and-character constructor keeps the NUL of c = 0 as a real byte; building the
        // string from a C string would lose it.
        const std::string b(1, static_cast<char>(c));
        // The byte 0x1c is a control character without the Unicode White_Space property, so it has
        // to stop the trimming. With a space for b the last text is " \x1c Q" and its key is "\x1c
        // q": the leading space goes, while the one after 0x1c stays.
        for (const std::string& t : {b, b + b + "Ab" + b + "Zz" + b + b, "A" + b + "z", b + "\x1c" + b + "Q"})
            texts.push_back(t);
    }
    for (const std::string t : {" N\u00c9 ", "\u00a0Nikon", "Nikon\u2003", "\u0130 X", "KELVIN \u212a"}) texts.push_back(t);
    // PrintToString escapes control bytes, so a failing text can be read in the report.
    for (const std::string& t : texts) EXPECT_EQ(bk::key_part(t), icu_key_part(t)) << testing::PrintToString(t);
}

TEST(BackupKey, KeysPerKind) {
    // Goes through the same JSON conversion as an import, so the record has the shape the key
    // functions meet there. The parts are trimmed and lower-cased one by one and then joined with
    // "|".
    auto f = util::json::from_value<bk::FilmPreset>(film(" Kodak ", "Portra", "35mm", " 400 "));
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(bk::film_key(*f), "kodak|portra|35mm|400");
    auto blank_iso = util::json::from_value<bk::FilmPreset>(film("Kodak", "Portra", "35mm", " "));
    // A blank part means no key at all and not "kodak|portra|35mm|". Otherwise two incomplete
    // films would count as the same preset.
    EXPECT_EQ(bk::film_key(*blank_iso), std::nullopt);

    auto c = util::json::from_value<bk::CameraPreset>(camera("NIKON ", " F3"));
    EXPECT_EQ(bk::camera_key(*c), "nikon|f3");
    EXPECT_EQ(bk::camera_key(*util::json::from_value<bk::CameraPreset>(camera("Nikon", "  "))), std::nullopt);

    const auto l = [](const json& j) { return *util::json::from_value<bk::LensPreset>(j); };
    // The empty place between the two bars is the missing maximum focal length. It keeps its
    // position, so a prime of 50 and a zoom starting at 50 can't end up with the same key.
    EXPECT_EQ(bk::lens_key(l(lens("Normal", std::nullopt, std::nullopt))), "normal|50||2");
    EXPECT_EQ(bk::lens_key(l(lens("Normal", "Nikon", std::nullopt))), "normal|50||2");  // no model: by name
    // With maker and model present the lens name "Normal" is not in the key, so a lens renamed by
    // its owner still meets its backup.
    EXPECT_EQ(bk::lens_key(l(lens("Normal", "Nikon", "AI-S", "35", "70", "3.5"))), "nikon|ai-s|35|70|3.5");
    EXPECT_EQ(bk::lens_key(l(lens("Normal", "Nikon", " "))), "normal|50||2");
    // The lens name is required even when maker and model would make up the key on their own. This
    // agrees with validate_lens, which refuses a lens without a name.
    EXPECT_EQ(bk::lens_key(l(lens(" ", "Nikon", "AI-S"))), std::nullopt);
    // Blank focal length and aperture are let through here as empty places. Such a lens is turned
    // away by validate_lens and not by its key, so validation has to come before the lookup.
    EXPECT_EQ(bk::lens_key(l(lens("Odd", std::nullopt, std::nullopt, " ", std::nullopt, ""))), "odd|||");
}

TEST(BackupKey, ValidationReasonsInOrder) {
    // The returned text is what the preview and the import report as "reason", so the wording is
    // compared exactly. An empty optional means the preset is valid.
    const auto f = [](const json& j) { return bk::validate_film(*util::json::from_value<bk::FilmPreset>(j)); };
    EXPECT_EQ(f(film("", "Portra")), "Missing manufacturer");
    EXPECT_EQ(f(film("Kodak", " ")), "Missing film name");
    // Format and ISO are both blank, and just the format is named: the checks run in a fixed order
    // and stop at the first failure.
    EXPECT_EQ(f(film("Kodak", "Portra", " ", " ")), "Missing format");  // the first failing check only
    EXPECT_EQ(f(film("Kodak", "Portra", "35mm", "")), "Missing ISO");
    EXPECT_EQ(f(film("Kodak", "Portra")), std::nullopt);
    const auto c = [](const json& j) { return bk::validate_camera(*util::json::from_value<bk::CameraPreset>(j)); };
    // The manufacturer is a lone no-break space. It counts as missing, so validation trims by the
    // Unicode rules as the keys do; a preset that passes can't turn out blank when its key is
    // made.
    EXPECT_EQ(c(camera("\u00a0", "F3")), "Missing manufacturer");
    EXPECT_EQ(c(camera("Nikon", "")), "Missing model");
    const auto l = [](const json& j) { return bk::validate_lens(*util::json::from_value<bk::LensPreset>(j)); };
    EXPECT_EQ(l(lens("", std::nullopt, std::nullopt)), "Missing lens name");
    EXPECT_EQ(l(lens("N", std::nullopt, std::nullopt, " ")), "Missing min focal length");
    EXPECT_EQ(l(lens("N", std::nullopt, std::nullopt, "50", std::nullopt, "")), "Missing max aperture");
}

// ---- reading: every error text ----------------------------------------------------

TEST_F(BackupTest, EveryReadingErrorAndNothingChangesOnDisk) {
    // A stored film and a configuration that a wrongly continued import would touch. The unknown
    // line makes even a rewrite with the same fields visible, because the comparison at the end is
    // by bytes.
    store(presets(), "film_Kodak_Portra.txt",
          {{"Preset Name", "Kodak Portra"},
           {"Manufacturer", "Kodak"},
           {"Film Name", "Portra"},
           {"Format", "35mm"},
           {"ISO", "400"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"},
           {"Unknown Line", "kept until an import rewrites the file"}});
    write_file(config(), "{\"old\":true}");
    // One valid film that isn't in the catalogue. In the rows that carry it the import would have
    // something to add, so an unchanged folder shows that the error came before the writing.
    const std::string films_ok = json::array({film("Ilford", "HP5")}).dump(2);
    // One byte over the limit, "67108865" in the expected texts. The entries that declare this
    // size hold one or two bytes, so the refusal has to come from the declared size and needs no
    // large file here.
    const std::string big = std::to_string(zip::kEntryCap + 1);
    // `prefix` is for messages that end in a cause worded by the ZIP or JSON reader; the fixed
    // start is compared and the rest must merely not be empty. `contains` adds one word the cause
    // has to hold.
    struct Case {
        const char* what;
        std::string bytes;
        std::string expect;  // the whole text, or its start when `prefix`
        bool prefix = false;
        std::string contains = "";
    };
    const std::string good_manifest = manifest_text();
    // The rows show the order of the checks. An encrypted entry or one in an unknown method counts
    // as not there, so the manifest is "not found", while a wrong checksum is a read failure. A
    // manifest with wrong format and wrong version reports the format. The broken configuration in
    // the last row comes with good films, and still refuses the whole archive.
    const Case cases[] = {
        {"not a ZIP archive", "just some text, no archive", "Failed to read backup archive: ", true},
        {"truncated archive", archive({manifest_entry(), {"presets/films.json", films_ok}}).substr(0, 60),
         "Failed to read backup archive: ", true},
        {"no manifest", archive({{"presets/films.json", films_ok}}), "Backup manifest not found"},
        {"encrypted manifest", archive({{"manifest.json", good_manifest, zip::kStored, 1}}),
         "Backup manifest not found"},
        {"manifest in an unknown method", archive({{"manifest.json", good_manifest, 14}}), "Backup manifest not found"},
        {"manifest with a wrong CRC", archive({{"manifest.json", good_manifest, zip::kDeflate, 0, 0xdeadbeef}}),
         "Failed to read manifest: ", true, "CRC"},
        {"manifest over the size cap",
         archive({{"manifest.json", "x", zip::kStored, 0, std::nullopt, zip::kEntryCap + 1}}),
         "Failed to read manifest: the entry's size of " + big + " bytes exceeds the limit of 67108864 bytes"},
        {"manifest not UTF-8", archive({{"manifest.json", "{\"format\": \"\xff\"}"}}),
         "Failed to read manifest: stream did not contain valid UTF-8"},
        {"manifest not JSON", archive({{"manifest.json", "format = kelvra"}}), "Failed to parse manifest: ", true},
        {"wrong format and version", archive({{"manifest.json", manifest_text("other", 7)}}),
         "Unsupported backup format"},
        {"wrong version", archive({{"manifest.json", manifest_text("kelvra-backup", 2)}}),
         "Unsupported backup version"},
        {"missing sections",
         archive(
             {{"manifest.json",
               R"({"format":"kelvra-backup","version":1,"kind":"films","created_at":"2024-05-01T10:00:00+00:00"})"}}),
         "Failed to parse manifest: missing field `sections`", true},
        {"duplicate key",
         archive(
             {{"manifest.json",
               R"({"format":"kelvra-backup","format":"kelvra-backup","version":1,"kind":"","created_at":"","sections":[]})"}}),
         "Failed to parse manifest: duplicate field `format`", true},
        {"version as text",
         archive({{"manifest.json",
                   R"({"format":"kelvra-backup","version":"1","kind":"","created_at":"","sections":[]})"}}),
         "Failed to parse manifest: invalid type: string \"1\"", true},
        {"films not an array", archive({manifest_entry(), {"presets/films.json", "{}"}}),
         "Failed to parse presets/films.json: invalid type: map", true},
        {"film ISO as a number",
         archive({manifest_entry(),
                  {"presets/films.json",
                   [] {
                       // A number in place of the text "400" is refused, not converted: the preset
                       // fields are read with strict types.
                       json f = film("Kodak", "Gold");
                       f["iso"] = 400;
                       return json::array({f}).dump();
                   }()}}),
         "Failed to parse presets/films.json: invalid type: integer `400`, expected a string at line 1", true},
        {"film with a name twice",
         archive(
             {manifest_entry(),
              {"presets/films.json",
               R"([{"id":"a","name":"x","name":"y","manufacturer":"m","film_name":"f","iso":"1","format":"35mm","created":"2024-01-01T00:00:00Z","modified":"2024-01-01T00:00:00Z"}])"}}),
         "Failed to parse presets/films.json: duplicate field `name` at line 1", true},
        {"camera without created",
         archive({manifest_entry(),
                  {"presets/cameras.json",
                   [] {
                       json c = camera("Nikon", "F3");
                       // The key is removed altogether; a null would be a different error from a
                       // missing field.
                       c.erase("created");
                       return json::array({c}).dump();
                   }()}}),
         "Failed to parse presets/cameras.json: missing field `created`", true},
        {"lenses with a wrong CRC", archive({manifest_entry(), {"presets/lenses.json", "[]", zip::kDeflate, 0, 1234}}),
         "Failed to read presets/lenses.json: ", true, "CRC"},
        {"films over the size cap",
         archive({manifest_entry(), {"presets/films.json", "[]", zip::kStored, 0, std::nullopt, zip::kEntryCap + 1}}),
         "Failed to read presets/films.json: the entry's size of " + big +
             " bytes exceeds the limit of 67108864 bytes"},
        {"films not UTF-8", archive({manifest_entry(), {"presets/films.json", "[\"\xc3\x28\"]"}}),
         "Failed to read presets/films.json: stream did not contain valid UTF-8"},
        {"config with a wrong CRC",
         archive({manifest_entry(),
                  {"presets/films.json", films_ok},
                  {"config/custom_config.json", "{}", zip::kDeflate, 0, 99}}),
         "Failed to read config/custom_config.json: ", true, "CRC"},
    };
    // Taken after the setup and before the first command. It covers the data folder, presets and
    // configuration both, and leaves out the archives under "in".
    const auto before = snapshot(home_.path() / "Library");
    for (const Case& c : cases) {
        const fs::path p = put("case.zip", c.bytes);
        // Round 0 previews and the other rounds import. Both commands have to refuse the archive
        // with the same text, as they read it by the same rules.
        for (int which = 0; which < 3; ++which) {
            std::string got;
            if (which == 0) {
                auto r = bk::preview_backup(p.string(), *shared_);
                ASSERT_FALSE(r.ok()) << c.what;
                got = r.error();
            } else {
                // The decision asks for film 0 to be added, so an import that went on after the
                // error would not be held back by a missing decision.
                auto r = bk::import_backup_with_decisions(p.string(), {{"film", 0, "add"}}, *shared_);
                ASSERT_FALSE(r.ok()) << c.what;
                got = r.error();
            }
            if (c.prefix) {
                EXPECT_EQ(got.substr(0, c.expect.size()), c.expect) << c.what << ": " << got;
                // Longer than the fixed start means that a cause follows it. Without this check a
                // message ending in ": " would pass.
                EXPECT_GT(got.size(), c.expect.size()) << c.what << ": the cause is missing";
            } else {
                EXPECT_EQ(got, c.expect) << c.what;
            }
            if (!c.contains.empty()) {
                EXPECT_NE(got.find(c.contains), std::string::npos) << c.what << ": " << got;
            }
        }
    }
    auto missing = bk::preview_backup((home_.path() / "nope.zip").string(), *shared_);
    EXPECT_EQ(missing.error(), "Failed to open backup file: No such file or directory (os error 2)");
    // Compared once, after all rows: one write by one of the commands above, in whichever row, is
    // enough to fail here.
    EXPECT_EQ(snapshot(home_.path() / "Library"), before);
}

TEST_F(BackupTest, ManifestAsArrayAndUnlistedSectionsAreRead) {
    // The manifest as a plain array, its fields by position: format, version, kind, created_at,
    // sections. It claims cameras while the archive holds films, so the two questions are tested
    // together.
    const json manifest =
        json::array({"kelvra-backup", 1, "cameras", "2024-05-01T10:00:00+00:00", json::array({"cameras"})});
    const fs::path p = put("x.kvcameras", archive({{"presets/films.json", json::array({film("Kodak", "Gold")}).dump()},
                                                   {"manifest.json", manifest.dump()},
                                                   {"notes/readme.txt", "ignored"}}));
    auto r = bk::preview_backup(p.string(), *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    // The film counts although the manifest doesn't list its section, and the listed cameras count
    // as 0 because there is no such entry. The unrelated notes/readme.txt does no harm.
    EXPECT_EQ(r->totals.films, 1u);
    EXPECT_EQ(r->totals.cameras, 0u);
    EXPECT_FALSE(r->config_present);
    auto imp = bk::import_backup_with_decisions(p.string(), {}, *shared_);
    // No decisions are passed, and none is needed: a film that meets no stored preset is added by
    // default.
    ASSERT_TRUE(imp.ok()) << imp.error();
    EXPECT_EQ(imp->films_added, 1u);
    EXPECT_EQ(files_of(presets(), "film").size(), 1u);
}

TEST_F(BackupTest, ReadsArchivesCompressedWithBzip2AndZstd) {
    const std::string films = json::array({film("Kodak", "Gold"), film("Fuji", "Superia")}).dump(2);
    const std::string cams = json::array({camera("Nikon", "F3")}).dump(2);
    const fs::path plain_f = home_.path() / "f.json";
    const fs::path plain_c = home_.path() / "c.json";
    write_file(plain_f, films);
    write_file(plain_c, cams);
    // Compressed by the command line tools and not by this program's own code, so the reader is
    // tested against foreign data.
    const std::string bz = tool_output({"bzip2", "-c", plain_f.string()});
    const std::string zst = tool_output({"zstd", "-q", "-c", plain_c.string()});
    std::string out;
    // Built by hand because archive() takes checksum and size from the bytes it is given. Here
    // those bytes are already compressed, while the headers have to describe the text before
    // compression.
    zip::ZipWriter w(zip::DosStamp{}, [&](std::string_view b) -> util::Status {
        out.append(b);
        return {};
    });
    // 12 is the ZIP method number for bzip2, and 93 below is the one for Zstandard. Checksum and
    // length come from `films`, the plain text, and not from `bz`.
    ASSERT_TRUE(w.add_encoded("presets/films.json", 12, bz, crc_of(films), films.size()).ok());
    ASSERT_TRUE(w.add_encoded("presets/cameras.json", 93, zst, crc_of(cams), cams.size()).ok());
    ASSERT_TRUE(w.add_encoded("presets/lenses.json", 98, "ppmd?", 0, 5).ok());  // another method: absent
    ASSERT_TRUE(w.add("manifest.json", manifest_text()).ok());
    ASSERT_TRUE(w.finish().ok());
    const fs::path p = put("mixed.zip", out);
    // A check of the test itself: zipinfo names the method "bzp2", so the entry really is marked
    // as bzip2 and was not stored in some other way.
    ASSERT_NE(tool_output({"zipinfo", p.string()}).find("bzp2"), std::string::npos);
    auto r = bk::parse_backup(p);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->films.size(), 2u);
    EXPECT_EQ(r->films[1].manufacturer, "Fuji");
    ASSERT_EQ(r->cameras.size(), 1u);
    EXPECT_EQ(r->cameras[0].model, "F3");
    // The entry in method 98 has an invented body and the checksum 0. It is passed over as absent
    // before either is looked at, so the lenses are empty and the archive as a whole still reads.
    EXPECT_TRUE(r->lenses.empty());
}

// ---- export ---------------------------------------------------------------------

TEST_F(BackupTest, ExportEdgeCases) {
    // The order of the options is the kind, then cameras, films, lenses and configuration. The
    // kind is a label for the manifest: "films" here selects nothing.
    bk::BackupExportOptions none{"films", false, false, false, false};
    const fs::path nested = home_.path() / "new" / "folder" / "b.zip";
    auto r = bk::export_backup(nested.string(), none, *shared_);
    EXPECT_EQ(r.error(), "Select at least one section to back up");
    // The selection is checked before the file system is touched; otherwise a refused export would
    // leave empty folders behind.
    EXPECT_FALSE(fs::exists(home_.path() / "new"));

    // The same path now succeeds, although two levels of its folders don't exist yet: the export
    // makes them.
    auto cams = bk::export_backup(nested.string(), {"", true, false, false, false}, *shared_);
    ASSERT_TRUE(cams.ok()) << cams.error();
    EXPECT_EQ(cams->cameras, 0u);
    EXPECT_FALSE(cams->config_included);
    auto read = zip::read_entries(nested, {"presets/cameras.json", "manifest.json", "presets/films.json"});
    auto& m = std::get<zip::EntryMap>(read);
    // A selected section without presets is written as an empty array, and one that wasn't
    // selected has no entry at all. A reader can thus tell "no cameras" from "cameras not backed
    // up".
    EXPECT_EQ(m["presets/cameras.json"].bytes, "[]");
    EXPECT_EQ(m["presets/films.json"].state, zip::EntryRead::State::Absent);
    const json man = json::parse(m["manifest.json"].bytes);
    EXPECT_EQ(man["kind"], "");
    EXPECT_EQ(man["sections"], json::array({"cameras"}));

    // Config only, without a configuration file: the manifest alone.
    auto cfg = bk::export_backup(nested.string(), {"lenses", false, false, false, true}, *shared_);
    ASSERT_TRUE(cfg.ok());
    // Asking for a configuration that doesn't exist is no error. The entry is left out, the
    // summary says so, and "config" is missing from the manifest's sections, which end up empty.
    EXPECT_FALSE(cfg->config_included);
    const std::string list = tool_output({"unzip", "-Z1", nested.string()});
    EXPECT_EQ(list, "manifest.json\n");
    EXPECT_EQ(
        json::parse(
            std::get<zip::EntryMap>(zip::read_entries(nested, {"manifest.json"}))["manifest.json"].bytes)["sections"],
        json::array());
}

// The archive is written beside its place first; a file name of the full
// 255 bytes must still work, as must importing into such a preset file.
TEST_F(BackupTest, FileNamesAtTheLengthLimit) {
    // 251 letters and ".zip" make exactly 255 bytes. A temporary name made by putting a prefix and
    // a suffix around this one would be too long for the file system, so the writer has to shorten
    // it.
    const fs::path target = home_.path() / (std::string(251, 'b') + ".zip");
    auto r = bk::export_backup(target.string(), {"films", false, true, false, false}, *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::is_regular_file(target));
    json f = film("Kodak", "Gold");
    // The preset name alone has 246 bytes. With "film_" and ".txt" a file name holding all of it
    // would come to exactly 255 bytes, which leaves no room for the decoration of a temporary
    // file.
    f["name"] = std::string(246, 'k');
    const fs::path p = put("long.zip", archive({{"presets/films.json", json::array({f}).dump()}, manifest_entry()}));
    auto imp = bk::import_backup_with_decisions(p.string(), {}, *shared_);
    ASSERT_TRUE(imp.ok()) << imp.error();
    EXPECT_EQ(imp->films_added, 1u);
    // The file name holds what fits of the name; the file holds all of it.
    const auto stored = files_of(presets(), "film");
    ASSERT_EQ(stored.size(), 1u);
    // 5 bytes of "film_", 235 of the name and 4 of ".txt" make 244, so 11 letters of the name are
    // cut. They are lost in the file name alone: the "Preset Name" line still has all 246.
    EXPECT_EQ(stored.begin()->first, "film_" + std::string(235, 'k') + ".txt");
    EXPECT_EQ(stored.begin()->second.at("Preset Name"), std::string(246, 'k'));
}

TEST_F(BackupTest, FailedExportKeepsTheEarlierBackup) {
    write_file(config(), "{\"v\":1}");
    const fs::path target = home_.path() / "out" / "b.zip";
    // The good backup that the failing one must not harm. It goes to the same target, so a writer
    // that truncated the target before it was done would be caught.
    ASSERT_TRUE(bk::export_backup(target.string(), {"all", true, true, true, true}, *shared_).ok());
    const std::string earlier = read_file(target);
    // A configuration path that can't be read as a file makes step 8 fail.
    fs::remove(config());
    // A folder can be opened but not read as a file, so the failure comes when the configuration
    // is read, by which time the export is already under way.
    fs::create_directories(config());
    auto r = bk::export_backup(target.string(), {"all", true, true, true, true}, *shared_);
    EXPECT_EQ(r.error(), "Failed to read custom config: Is a directory (os error 21)");
    EXPECT_EQ(read_file(target), earlier);
    // Nothing half-written is left beside it.
    size_t n = 0;
    // Counts what is in the folder; the cast to void marks the unused loop variable as intended.
    for (auto& e : fs::directory_iterator(target.parent_path())) (void)e, ++n;
    EXPECT_EQ(n, 1u);
    // A folder where the archive should go stays as it is.
    fs::create_directories(home_.path() / "a_folder" / "inside");
    // A rename onto a folder can't succeed, and the export mustn't clear the folder away to make
    // room. Its inner folder is there to show that nothing was removed.
    auto onto_dir = bk::export_backup((home_.path() / "a_folder").string(), {"", true, false, false, false}, *shared_);
    EXPECT_EQ(onto_dir.error(), "Failed to create backup file: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(home_.path() / "a_folder" / "inside"));
    // A file in the way of the archive's folder.
    write_file(home_.path() / "blocker", "x");
    auto blocked =
        bk::export_backup((home_.path() / "blocker" / "b.zip").string(), {"", true, false, false, false}, *shared_);
    // "blocker" is a regular file, so no folder can be made at its path. Just the start of the
    // message is compared, since the cause after it is worded by the system.
    EXPECT_EQ(blocked.error().rfind("Failed to create backup directory: ", 0), 0u) << blocked.error();
}

TEST_F(BackupTest, AnExportSweepsWhatAKilledExportLeftBesideItsBackup) {
    // The name of a temporary file carries the backup's name, a process id and a random part. The
    // three files below differ in the first two: same backup and dead process, same backup and
    // living process, other backup and dead process. The first alone may go.
    const fs::path target = home_.path() / "out" / "b.zip";
    fs::create_directories(target.parent_path());
    // 999999999 is beyond any process id; process 1 always runs.
    write_file(target.parent_path() / ".b.zip.999999999.0123456789abcdef.tmp", "half an archive");
    write_file(target.parent_path() / ".b.zip.1.0123456789abcdef.tmp", "another writer's");
    write_file(target.parent_path() / ".c.zip.999999999.0123456789abcdef.tmp", "another backup's");
    ASSERT_TRUE(bk::export_backup(target.string(), {"all", true, true, true, true}, *shared_).ok());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename());
    // A directory is listed in no particular order, so the names are sorted before comparing.
    // Names beginning with a dot sort ahead of "b.zip".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".b.zip.1.0123456789abcdef.tmp",
                                               ".c.zip.999999999.0123456789abcdef.tmp", "b.zip"}));
}

// ---- import and decisions ----------------------------------------------------------

TEST_F(BackupTest, DecisionsAddReplaceSkipAndDuplicatesWithinOneArchive) {
    // Stored as "My F3" while the incoming presets for it have other names. The conflict comes
    // from maker and model, so a preset renamed by the user is still found.
    store(presets(), "camera_Nikon_F3.txt",
          {{"Preset Name", "My F3"},
           {"Camera Manufacturer", "Nikon"},
           {"Camera Model", "F3"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"}});
    store(presets(), "camera_Leica_M6.txt",
          {{"Preset Name", "Leica M6"},
           {"Camera Manufacturer", "Leica"},
           {"Camera Model", "M6"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"}});
    // Differs from the incoming "6  7", which shares no key with "67". Its stray line would vanish
    // if the import rewrote files it has no reason to change.
    store(presets(), "camera_Pentax_67.txt",
          {{"Preset Name", "Pentax 67"},
           {"Camera Manufacturer", "Pentax"},
           {"Camera Model", "67"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"},
           {"Stray", "line"}});
    store(presets(), "film_Kodak_Portra_400.txt",
          {{"Preset Name", "Kodak Portra 400"},
           {"Manufacturer", "Kodak"},
           {"Film Name", "Portra"},
           {"Format", "35mm"},
           {"ISO", "400"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"}});
    // An outside file that an incoming id names: never written or removed.
    const fs::path outside = home_.path() / "outside" / "film_Evil.txt";
    write_file(outside, "untouched");
    // The id of a stored preset is the full path of its file. Incoming ids look the same and may
    // name a file here or elsewhere, which the rows below use: an id from an archive must not
    // decide where something is written.
    const std::string stored_f3 = (presets() / "camera_Nikon_F3.txt").string();

    json in_cams = json::array({
        camera(" nikon", "F3 ", "/x/1.txt"),  // 0: conflicts with My F3, "replace"
        camera("LEICA", "m6", "/x/2.txt"),    // 1: conflicts with Leica M6, "Replace" → skip
        camera("Leica", "M6", "/x/3.txt"),    // 2: conflicts, "add" → both exist
        camera("Pentax", "6  7"),             // 3: inner doubled space: no conflict, added
        camera("Hasselblad", "500C/M"),       // 4: no stored match, added
        camera("hasselblad", "500c/m"),       // 5: meets #4 inside the import, no decision: skipped
        camera("", "X"),                      // 6: invalid
        camera("Nikon", "F3", stored_f3),     // 7: conflicts, two decisions: "skip" then "replace"
    });
    // The first replacement of the F3 brings a name and a serial of its own. Row 7 later replaces
    // the same file with an empty serial, so a remaining "Camera Serial: 123" would give away that
    // the first one had lasted.
    in_cams[0]["name"] = "Incoming F3";
    in_cams[0]["serial"] = "123";
    in_cams[7]["name"] = "Second F3";
    json in_films = json::array({
        film("Kodak", "Portra", "35mm", "400", outside.string()),  // 0: conflict, no decision: skip
        film("Kodak", "Portra", "120", "400", (presets() / "film_Kodak_Portra_400.txt").string()),  // 1: new: added
        film("Ilford", "HP5", " ", " "),  // 2: invalid, "Missing format"
    });
    // Actions are compared exactly, so "Replace" with a capital counts as no valid decision and
    // the conflict is skipped. Of two decisions for one preset the later holds, which makes camera
    // 7 a "replace". The one for film 9 names a preset that isn't in the archive and has no
    // effect.
    const std::vector<bk::BackupDecision> decisions{{"camera", 0, "replace"}, {"camera", 1, "Replace"},
                                                    {"camera", 2, "add"},     {"camera", 7, "skip"},
                                                    {"camera", 7, "replace"}, {"film", 9, "add"}};
    // The explicit length is needed because the text holds a NUL as its tenth byte, where a C
    // string would end. 14 takes in the literal's own closing NUL as well. The bytes are neither
    // JSON nor UTF-8, so the configuration has to be carried over without being read.
    const std::string cfg_bytes = std::string("not json \x00\xff\r\n", 14);
    const fs::path p = put("in.zip", archive({{"presets/cameras.json", in_cams.dump(2)},
                                              {"presets/films.json", in_films.dump(2)},
                                              {"config/custom_config.json", cfg_bytes},
                                              manifest_entry()}));

    auto pv = bk::preview_backup(p.string(), *shared_);
    ASSERT_TRUE(pv.ok()) << pv.error();
    std::vector<std::string> conflicts;
    for (const auto& c : pv->conflicts) conflicts.push_back(c.kind + ":" + std::to_string(c.incoming_index));
    // Cameras come before films, and within a kind the order is that of the archive. Camera 5 is
    // missing from the list although the import will skip it: the preview compares with the stored
    // presets, not with other incoming ones.
    EXPECT_EQ(conflicts, (std::vector<std::string>{"camera:0", "camera:1", "camera:2", "camera:7", "film:0"}));
    ASSERT_EQ(pv->invalid.size(), 2u);
    EXPECT_EQ(pv->invalid[0].kind, "camera");
    EXPECT_EQ(pv->invalid[0].incoming_index, 6u);
    EXPECT_EQ(pv->invalid[0].reason, "Missing manufacturer");
    EXPECT_EQ(pv->invalid[1].reason, "Missing format");
    // The totals count what the archive holds, the invalid presets included.
    EXPECT_EQ(pv->totals.cameras, 8u);
    EXPECT_EQ(pv->totals.films, 3u);
    EXPECT_TRUE(pv->config_present);
    EXPECT_EQ(pv->conflicts[0].existing["name"], "My F3");
    EXPECT_EQ(pv->conflicts[0].existing["id"], stored_f3);
    // Incoming and existing come in byte-sorted key order.
    EXPECT_EQ(pv->conflicts[0].incoming.begin().key(), "created");
    // Still the three stored cameras: a preview writes nothing.
    EXPECT_TRUE(files_of(presets(), "camera").size() == 3u);

    auto r = bk::import_backup_with_decisions(p.string(), decisions, *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    // The counts add up to the archive: 3 added, 2 replaced, 2 skipped and 1 invalid are the 8
    // cameras, and 1 added, 1 skipped and 1 invalid are the 3 films.
    EXPECT_EQ(r->cameras_added, 3u);     // #2, #3, #4
    EXPECT_EQ(r->cameras_replaced, 2u);  // #0 and #7 into the same stored file
    EXPECT_EQ(r->cameras_skipped, 2u);   // #1 ("Replace") and #5 (met #4)
    EXPECT_EQ(r->films_added, 1u);
    EXPECT_EQ(r->films_replaced, 0u);
    EXPECT_EQ(r->films_skipped, 1u);
    EXPECT_TRUE(r->config_restored);
    ASSERT_EQ(r->invalid.size(), 2u);
    EXPECT_EQ(r->invalid[1].kind, "film");

    const auto cams = files_of(presets(), "camera");
    // A multiset because "Leica M6" occurs twice: the stored one and the one added beside it by
    // decision. Three stored and three added presets make six files; the two replacements add
    // none.
    std::multiset<std::string> names;
    for (const auto& [file, kv] : cams) names.insert(kv.at("Preset Name"));
    EXPECT_EQ(names, (std::multiset<std::string>{"Second F3", "Leica M6", "Leica M6", "Pentax 67", "Pentax 6  7",
                                                 "Hasselblad 500C/M"}));
    // The replaced F3 holds the later incoming preset's fields.
    bool found_second = false;
    for (const auto& [file, kv] : cams) {
        if (kv.at("Preset Name") == "Second F3") {
            found_second = true;
            // No serial line: the fields come from camera 7 as a whole and are not merged with
            // what camera 0 had written just before.
            EXPECT_EQ(kv.count("Camera Serial"), 0u);
            EXPECT_EQ(kv.at("Camera Model"), "F3");
        }
    }
    EXPECT_TRUE(found_second);
    // A stored file the import did not change is left as it was, its stray line too.
    EXPECT_EQ(cams.at("camera_Pentax_67.txt").at("Stray"), "line");
    // Films: the stored Portra kept; the incoming 120 one added under a name of its own,
    // although its id named the stored file; the outside file untouched.
    const auto films = files_of(presets(), "film");
    ASSERT_EQ(films.size(), 2u);
    // "120" here would mean that the incoming film had been written over the file its id named.
    EXPECT_EQ(films.at("film_Kodak_Portra_400.txt").at("Format"), "35mm");
    EXPECT_EQ(read_file(outside), "untouched");
    // The configuration restored byte for byte.
    EXPECT_EQ(read_file(config()), cfg_bytes);
}

TEST_F(BackupTest, ImportWithoutDecisionsSkipsEveryConflictAndRoundTripsAnExport) {
    store(presets(), "lens_Nikkor_50.txt",
          {{"Preset Name", "Nikkor 50"},
           {"Lens Name", "Nikkor 50"},
           {"Manufacturer", "Nikon"},
           {"Model", "AI-S"},
           {"Focal Length Min", "50"},
           {"Aperture Max", "1.4"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"}});
    store(presets(), "film_Kodak_Gold.txt",
          {{"Preset Name", "Kodak Gold"},
           {"Manufacturer", "Kodak"},
           {"Film Name", "Gold"},
           {"Format", "35mm"},
           {"ISO", "200"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"}});
    write_file(config(), "{\"filmTypes\":[]}");
    const fs::path target = home_.path() / "b.zip";
    auto ex = bk::export_backup(target.string(), {"all", true, true, true, true}, *shared_);
    ASSERT_TRUE(ex.ok()) << ex.error();
    EXPECT_EQ(ex->films, 1u);
    EXPECT_EQ(ex->lenses, 1u);
    EXPECT_TRUE(ex->config_included);
    // Changed after the export, so that the final check can tell a restored configuration from one
    // that was left alone.
    write_file(config(), "changed");

    auto r = bk::import_backup_with_decisions(target.string(), {}, *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    // The catalogue meets its own export, so each preset conflicts, and a conflict without a
    // decision is skipped. The stored data stays.
    EXPECT_EQ(r->films_skipped, 1u);
    EXPECT_EQ(r->lenses_skipped, 1u);
    EXPECT_EQ(r->films_added + r->lenses_added + r->cameras_added, 0u);
    EXPECT_EQ(files_of(presets(), "film").size(), 1u);
    EXPECT_EQ(files_of(presets(), "lens").size(), 1u);
    // The configuration knows no conflict: when the archive has one it replaces the current file,
    // even when no decisions were given.
    EXPECT_EQ(read_file(config()), "{\"filmTypes\":[]}");
}

TEST_F(BackupTest, TwoReplacesOfOneStoredPresetKeepItsFile) {
    store(presets(), "film_Kodak_Portra_400.txt",
          {{"Preset Name", "Kodak Portra 400"},
           {"Manufacturer", "Kodak"},
           {"Film Name", "Portra"},
           {"Format", "35mm"},
           {"ISO", "400"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"}});
    // Upper and lower case differ, yet both films have the key "kodak|portra|35mm|400" and so both
    // aim at the one stored file.
    json a = film("KODAK", "portra");
    json b = film("Kodak", "Portra");
    a["name"] = "Kodak Portra 400";  // the same file name: stays in place
    b["name"] = "Kodak Portra 400";
    a["film_stock_type"] = "first";
    b["film_stock_type"] = "second";
    const fs::path p =
        put("f.kvfilms", archive({{"presets/films.json", json::array({a, b}).dump()}, manifest_entry()}));
    auto r = bk::import_backup_with_decisions(p.string(), {{"film", 0, "replace"}, {"film", 1, "replace"}}, *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    // Counts replacements carried out and not files: two for one file.
    EXPECT_EQ(r->films_replaced, 2u);
    const auto films = files_of(presets(), "film");
    ASSERT_EQ(films.size(), 1u);
    EXPECT_EQ(films.begin()->first, "film_Kodak_Portra_400.txt");
    // The later film in the archive has the last word, for this field and for the spelling of the
    // manufacturer below, where the first one said "KODAK". The file itself stays under its name,
    // with no numbered copy beside it.
    EXPECT_EQ(films.begin()->second.at("Film Stock Type"), "second");
    EXPECT_EQ(films.begin()->second.at("Manufacturer"), "Kodak");
}

// The catalogue holds files that a newer version, a sync or the user wrote:
// a line the reader does not know, CRLF line ends, keys out of the writer's
// order, no final line end. An import of one unrelated film, and of one that
// conflicts and is skipped, changes none of them, not even their times.
TEST_F(BackupTest, ImportLeavesTheFilesItDoesNotChangeByteForByte) {
    // Written as raw text and not through store(), which can't produce CRLF or a missing final
    // line end. The lens uses the older keys "Focal Length" and "Max Aperture"; that it is skipped
    // below as a conflict shows that they are understood.
    const std::map<std::string, std::string> stored = {
        {"film_Keep.txt",
         "Preset Name: Keep\nManufacturer: Kodak\nFilm Name: Keep\nFormat: 35mm\nISO: 400\n"
         "Created: 2024-01-01 10:00:00\nModified: 2024-01-01 10:00:00\nMy Notes: pushed two stops\n"},
        {"lens_Old_50.txt", "Lens Name: Old 50\r\nFocal Length: 50\r\nMax Aperture: 2\r\nPreset Name: Old 50\r\n"},
        {"camera_F3.txt", "Camera Manufacturer: Nikon\nCamera Model: F3\nBack: motor drive MD-4"},
    };
    // A time 400 days back is far from the present, so a file written again, even with the same
    // bytes, is noticed whatever the resolution of the file system's clock.
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& [name, text] : stored) {
        // First the content, then the time: writing would set the time to the present again.
        write_file(presets() / name, text);
        fs::last_write_time(presets() / name, then);
    }
    // "HP5" is new. "kodak KEEP" has the key "kodak|keep|35mm|400" of the stored film, and the
    // lens has the key "old 50|50||2" of the stored lens, so both are skipped.
    const fs::path p = put("one.zip", archive({{"presets/films.json",
                                                 json::array({film("Ilford", "HP5"), film("kodak", "KEEP")}).dump()},
                                                {"presets/lenses.json", json::array({lens("Old 50", std::nullopt,
                                                                                          std::nullopt, "50",
                                                                                          std::nullopt, "2")})
                                                                            .dump()},
                                                manifest_entry()}));
    auto r = bk::import_backup_with_decisions(p.string(), {}, *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->films_added, 1u);
    EXPECT_EQ(r->films_skipped, 1u);
    EXPECT_EQ(r->lenses_skipped, 1u);
    for (const auto& [name, text] : stored) {
        EXPECT_EQ(read_file(presets() / name), text) << name;
        EXPECT_EQ(fs::last_write_time(presets() / name), then) << name;
    }
    EXPECT_EQ(files_of(presets(), "film").size(), 2u);
}

// A replaced preset's file is rewritten, in place or under its new name, and
// keeps every line its reader does not know, in their order; the known keys
// (an old spelling, a repeated line) are written afresh, once.
TEST_F(BackupTest, AReplaceKeepsTheLinesTheReaderDoesNotKnow) {
    // The lines expected at the end of the rewritten file. In the original the first one stands
    // among known fields and the second ends in CRLF; afterwards they stand together, in their old
    // order, with plain line feeds and without the empty line between them.
    const std::string unknown = "Grain: fine\nMy Notes: pushed two stops\nno colon at all\n";
    // The first round keeps the preset's name and the second changes it, so that rewriting in
    // place and moving to a new file are both covered.
    for (const std::string new_name : {"Kodak Portra 400", "Portra Pushed"}) {
        write_file(presets() / "film_Kodak_Portra_400.txt",
                   "Preset Name: Kodak Portra 400\nManufacturer: Kodak\nFilm Name: Portra\nGrain: fine\n"
                   "Format: 35mm\nISO: 400\nIcon: films/old.svg\nISO: 400\nCreated: 2024-01-01 10:00:00\n"
                   "Modified: 2024-01-01 10:00:00\r\nMy Notes: pushed two stops\r\n\nno colon at all\n");
        json incoming = film("Kodak", "Portra");
        incoming["name"] = new_name;
        incoming["film_stock_type"] = "replaced";
        const fs::path p = put("r.kvfilms", archive({{"presets/films.json", json::array({incoming}).dump()},
                                                      manifest_entry()}));
        auto r = bk::import_backup_with_decisions(p.string(), {{"film", 0, "replace"}}, *shared_);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->films_replaced, 1u);
        const auto films = files_of(presets(), "film");
        // Also after the change of name there is one file: the old one doesn't stay beside the new
        // one.
        ASSERT_EQ(films.size(), 1u) << new_name;
        const fs::path file = presets() / films.begin()->first;
        EXPECT_EQ(films.begin()->second.at("Preset Name"), new_name);
        EXPECT_EQ(films.begin()->second.at("Film Stock Type"), "replaced");
        // The incoming icon is null, so the known key "Icon" disappears with its old value. Were
        // it taken for an unknown line, the old icon would survive the replacement.
        EXPECT_EQ(films.begin()->second.count("Icon"), 0u);
        const std::string text = read_file(file);
        ASSERT_GE(text.size(), unknown.size());
        EXPECT_EQ(text.substr(text.size() - unknown.size()), unknown) << text;
        // First and last find at the same place mean one occurrence. The original had two ISO
        // lines, and a known key must not be carried over among the unknown ones.
        EXPECT_EQ(text.find("ISO: "), text.rfind("ISO: ")) << "one ISO line: " << text;
        EXPECT_EQ(text.find('\r'), std::string::npos) << text;
        // Empties the folder for the next round, in which the file would otherwise have a
        // neighbour and the count of one would no longer hold.
        fs::remove(file);
    }
}

// "Café 400" typed on macOS (a combining accent, NFD) and on Linux (the
// precomposed letter, NFC) is one preset: the second meets the first as a
// conflict, and the file keeps the name as it was typed.
TEST_F(BackupTest, NamesDifferingOnlyInUnicodeCompositionAreOnePreset) {
    // A hex escape runs on for as long as hex digits follow. The space after \x81 and after \xA9
    // ends it here, and "K" and "k" do so in the line with "KTAR"; a letter from a to f in that
    // place would be swallowed.
    const std::string nfd = "Cafe\xCC\x81 400", nfc = "Caf\xC3\xA9 400";
    EXPECT_EQ(bk::key_part(nfd), bk::key_part(nfc));
    // An upper-case letter with a combining accent against the precomposed lower-case one:
    // lower-casing and composing have to work together.
    EXPECT_EQ(bk::key_part("E\xCC\x81KTAR"), bk::key_part("\xC3\xA9ktar"));
    const fs::path p = put("cafe.kvfilms",
                           archive({{"presets/films.json", json::array({film("Kodak", nfd), film("Kodak", nfc)}).dump()},
                                    manifest_entry()}));
    auto r = bk::import_backup_with_decisions(p.string(), {}, *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->films_added, 1u);
    EXPECT_EQ(r->films_skipped, 1u);
    const auto films = files_of(presets(), "film");
    ASSERT_EQ(films.size(), 1u);
    // The file name has a plain "e" while the "Film Name" line keeps the accent in its typed form.
    // The composed form serves for comparing and isn't written into the preset.
    EXPECT_EQ(films.begin()->first, "film_Kodak_Cafe_400.txt");
    EXPECT_EQ(films.begin()->second.at("Film Name"), nfd);

    // The stored one (NFD) is what an incoming NFC one conflicts with.
    const fs::path q = put("nfc.kvfilms",
                           archive({{"presets/films.json", json::array({film("Kodak", nfc)}).dump()}, manifest_entry()}));
    auto pv = bk::preview_backup(q.string(), *shared_);
    ASSERT_TRUE(pv.ok()) << pv.error();
    ASSERT_EQ(pv->conflicts.size(), 1u);
    EXPECT_EQ(pv->conflicts[0].existing["film_name"], nfd);
}

// Two stored presets of one name: the second lives under a numbered file.
// Imports that leave them alone (skipped conflicts, other presets added)
// keep both files where they are and as they are, a stray line included, as
// does replacing the numbered one with a preset of the same name.
TEST_F(BackupTest, ImportsKeepTheFilesOfPresetsTheyDoNotMove) {
    // A vector, so that a single line can be changed by position below; index 3 is the "Format"
    // line.
    const std::vector<std::pair<std::string, std::string>> gold = {{"Preset Name", "Kodak Gold"},
                                                                   {"Manufacturer", "Kodak"},
                                                                   {"Film Name", "Gold"},
                                                                   {"Format", "35mm"},
                                                                   {"ISO", "200"},
                                                                   {"Created", "2024-01-01 10:00:00"},
                                                                   {"Modified", "2024-01-01 10:00:00"}};
    auto gold_120 = gold;
    // The format makes it another preset by key, "kodak|gold|120|200" against
    // "kodak|gold|35mm|200", while the preset name is the same. Both want the file name
    // film_Kodak_Gold.txt, hence the "_2".
    gold_120[3].second = "120";
    gold_120.emplace_back("Stray", "a line the reader ignores");
    store(presets(), "film_Kodak_Gold.txt", gold);
    store(presets(), "film_Kodak_Gold_2.txt", gold_120);
    const std::set<std::string> both{"film_Kodak_Gold.txt", "film_Kodak_Gold_2.txt"};
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& [name, kv] : files_of(presets(), "film")) out.insert(name);
        return out;
    };

    // Re-importing the catalogue's own export: every preset conflicts and is skipped.
    const fs::path own = home_.path() / "own.kvfilms";
    ASSERT_TRUE(bk::export_backup(own.string(), {"films", false, true, false, false}, *shared_).ok());
    const fs::path other = put("other.kvfilms", archive({{"presets/films.json", json::array({film("Ilford", "HP5")}).dump()},
                                                          manifest_entry()}));
    // Repeated, because a scheme that gave out the numbers anew on each import could come out
    // right once and swap or move the files the next time.
    for (int round = 0; round < 3; ++round) {
        auto r = bk::import_backup_with_decisions(own.string(), {}, *shared_);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->films_skipped, 2u);
        EXPECT_EQ(names(), both) << "round " << round;
    }
    EXPECT_EQ(files_of(presets(), "film").at("film_Kodak_Gold_2.txt").at("Stray"), "a line the reader ignores");
    auto added = bk::import_backup_with_decisions(other.string(), {}, *shared_);
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_EQ(added->films_added, 1u);
    auto with_hp5 = both;
    with_hp5.insert("film_Ilford_HP5.txt");
    EXPECT_EQ(names(), with_hp5);

    // A replace keeps the replaced preset's numbered file when the name stays.
    json newer = film("Kodak", "Gold", "120", "200");
    newer["name"] = "Kodak Gold";
    newer["film_stock_type"] = "replaced";
    const fs::path repl = put("r.kvfilms", archive({{"presets/films.json", json::array({newer}).dump()}, manifest_entry()}));
    auto r = bk::import_backup_with_decisions(repl.string(), {{"film", 0, "replace"}}, *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->films_replaced, 1u);
    EXPECT_EQ(names(), with_hp5);
    EXPECT_EQ(files_of(presets(), "film").at("film_Kodak_Gold_2.txt").at("Film Stock Type"), "replaced");
}

// Incoming presets named with 300 characters (Latin, CJK, emoji) are
// written under bounded file names with their whole names inside; a second
// import of the same archive skips them and moves no file.
TEST_F(BackupTest, LongNamesImportUnderBoundedFileNames) {
    json films = json::array(), lenses = json::array(), cameras = json::array();
    std::vector<std::string> names;
    for (const auto& [what, name] : testing_support::long_names()) {
        names.push_back(name);
        // The short label goes into the key as the film name, and the long text is the preset's
        // name alone. For the lens there is no model, so there the long name is itself part of the
        // key.
        json f = film("Kodak", what);
        f["name"] = name;
        films.push_back(f);
        lenses.push_back(lens(name, "Nikon", std::nullopt));
        json c = camera("Nikon", what);
        c["name"] = name;
        cameras.push_back(c);
    }
    const fs::path p = put("long.zip", archive({{"presets/cameras.json", cameras.dump(2)},
                                                {"presets/films.json", films.dump(2)},
                                                {"presets/lenses.json", lenses.dump(2)},
                                                manifest_entry()}));
    auto r = bk::import_backup_with_decisions(p.string(), {}, *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->films_added, names.size());
    EXPECT_EQ(r->lenses_added, names.size());
    EXPECT_EQ(r->cameras_added, names.size());
    // Sorted on both sides, because files_of() goes by file name, and shortened names need not
    // sort as the full ones do.
    std::sort(names.begin(), names.end());
    std::set<std::string> written;
    for (const std::string word : {"film", "lens", "camera"}) {
        std::vector<std::string> stored;
        for (const auto& [file, kv] : files_of(presets(), word)) {
            // The limit counts bytes and not characters: 300 CJK characters take 900 bytes in
            // UTF-8, so a cut by characters would not be enough.
            EXPECT_LE(file.size(), 255u) << file;
            stored.push_back(kv.at("Preset Name"));
            written.insert(file);
        }
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(stored, names) << word;
    }
    auto again = bk::import_backup_with_decisions(p.string(), {}, *shared_);
    ASSERT_TRUE(again.ok()) << again.error();
    // Each of the three kinds meets its stored copies, which works only if the names were stored
    // whole: a lens name cut short would give another key and be added again.
    EXPECT_EQ(again->films_skipped + again->lenses_skipped + again->cameras_skipped, 3 * names.size());
    std::set<std::string> after;
    for (const std::string word : {"film", "lens", "camera"})
        for (const auto& [file, kv] : files_of(presets(), word)) after.insert(file);
    // Same file names before and after, so the shortening gives a stable result and no numbered
    // copies appear.
    EXPECT_EQ(after, written);
}

// ---- the replies, byte for byte -------------------------------------------------

// The preview's lists as the command built them before its presets were put
// in key order directly and moved into the reply: every preset through
// nlohmann::json's sorted map and back, every record copied.
template <class P, class KeyFn, class ValidateFn>
void reference_kind(const char* kind, const std::vector<P>& incoming, const std::vector<P>& stored, KeyFn key,
                    ValidateFn validate, nlohmann::ordered_json& conflicts, nlohmann::ordered_json& invalid) {
    using OJ = nlohmann::ordered_json;
    // The plain json type keeps its keys in a sorted map; turning it into an ordered_json then
    // preserves that sorted order. The records built below are ordered_json from the start and
    // keep the order of insertion.
    const auto sorted = [](const P& p) { return OJ(json(p)); };
    std::map<std::string, size_t> idx;
    // emplace does not overwrite, so of two stored presets with one key the first loaded is the
    // one shown as "existing". Presets without a key are left out and can't be met.
    for (size_t i = 0; i < stored.size(); ++i)
        if (auto k = key(stored[i])) idx.emplace(std::move(*k), i);
    for (size_t i = 0; i < incoming.size(); ++i) {
        // The order of these assignments is the order in the reply: kind, incoming_index,
        // incoming, and then either reason or existing. Moving one changes the text that is
        // compared.
        OJ j;
        j["kind"] = kind;
        j["incoming_index"] = i;
        j["incoming"] = sorted(incoming[i]);
        // Validation goes first, and the lookup below depends on it: an invalid preset may have no
        // key, and dereferencing the empty optional would be undefined. It also keeps an invalid
        // preset from being listed as a conflict.
        if (auto reason = validate(incoming[i])) {
            j["reason"] = *reason;
            invalid.push_back(j);
            continue;
        }
        auto it = idx.find(*key(incoming[i]));
        if (it == idx.end()) continue;
        j["existing"] = sorted(stored[it->second]);
        conflicts.push_back(j);
    }
}

// Stored presets of every kind with every optional field set and unset,
// stamps from the file and from the file system, names in several scripts,
// two stored presets of one key; an archive of conflicts, invalid presets,
// new ones and one met twice. The preview's reply, as text, is the one the
// reference above makes, whether the preview is copied into it or moved;
// so is the import summary's list of invalid presets.
TEST_F(BackupTest, RepliesAreTheTextsTheyWere) {
    const std::vector<std::pair<std::string, std::string>> stamps = {{"Created", "2024-01-01 10:00:00"},
                                                                     {"Modified", "2024-03-01 10:00:00"}};
    // `lines` is taken by value and extended, so the same stamps can be added to several presets
    // without altering the shared list.
    auto with = [](std::vector<std::pair<std::string, std::string>> lines,
                   const std::vector<std::pair<std::string, std::string>>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    // The accents, the Japanese characters and the serial with a quote and a backslash test the
    // escaping of the reply's text.
    store(presets(), "camera_Nikon_F3.txt",
          with({{"Preset Name", "Nikon F3 \u00e9t\u00e9 \u65e5\u672c"},
                {"Camera Manufacturer", "Nikon"},
                {"Camera Model", "F3"},
                {"Camera Serial", "12\"34\\"},
                {"Format", "35mm"},
                {"Supported Frame Sizes", "24x36, 24x24"},
                {"Interchangeable Backs", "true"}},
               stamps));
    // Neither a name nor stamps in the file, so these have to come from elsewhere, the times from
    // the file system. This file and the next one have the same key, "leica|m6", so the choice of
    // the first loaded matters.
    store(presets(), "camera_Bare.txt", {{"Camera Manufacturer", "Leica"}, {"Camera Model", "M6"}});
    store(presets(), "camera_Bare_2.txt", with({{"Camera Manufacturer", "LEICA"}, {"Camera Model", "m6"}}, stamps));
    store(presets(), "film_Kodak_Portra.txt",
          with({{"Preset Name", "Kodak Portra"},
                {"Manufacturer", "Kodak"},
                {"Film Name", "Portra"},
                {"Film Stock Type", "Colour Negative (C-41)"},
                {"Format", "120"},
                {"ISO", "400"},
                {"Icon", "films/120.svg"}},
               stamps));
    // A stamp with a fraction and an offset from UTC, beside the plain form in the other files.
    store(presets(), "film_Ilford.txt",
          {{"Preset Name", "Ilford \U0001F39E"}, {"Manufacturer", "Ilford"}, {"Film Name", "HP5"}, {"Format", "35mm"},
           {"ISO", "400"}, {"Created", "2023-07-01T12:30:00.25+02:00"}});
    store(presets(), "lens_Nikkor.txt",
          with({{"Preset Name", "Nikkor"},
                {"Lens Name", "Nikkor 50"},
                {"Manufacturer", "Nikon"},
                {"Model", "AI-S"},
                {"Focal Length Min", "50"},
                {"Focal Length Max", "50"},
                {"Aperture Max", "1.4"},
                {"Aperture Min", "16"},
                {"Lens Serial", "L1"},
                {"Icon", "lenses/lens-prime.svg"}},
               stamps));
    store(presets(), "lens_Normal.txt",
          with({{"Preset Name", "Normal"}, {"Lens Name", "Normal"}, {"Focal Length Min", "50"}, {"Aperture Max", "2"}},
               stamps));

    // In order: a conflict, a conflict after trimming and lower-casing, an invalid one, and a new
    // camera that comes twice. The preview lists neither Pentax, since it compares with what is
    // stored.
    json cams = json::array({camera("Nikon", "F3", "/x/1.txt"), camera("leica ", "M6"), camera("", "X"),
                             camera("Pentax", "67"), camera("Pentax", "67")});
    cams[1]["supported_frame_sizes"] = nullptr;
    cams[1]["film_format"] = nullptr;
    // A tab, quotes, a no-break space and U+2028 in one text: some have to be escaped in JSON and
    // others pass through.
    cams[1]["name"] = "Tab\there \"quoted\" \u00a0\u2028";
    json films = json::array({film("Kodak", "Portra", "120", "400"), film("Ilford", "HP5"), film("Fuji", " ", "35mm"),
                              film("Fuji", "Superia")});
    // Nanoseconds, so that a loss of digits between archive and reply would show.
    films[0]["created"] = "2023-01-02T03:04:05.123456789Z";
    // The first two are conflicts. "Zoom" lacks its aperture and the last one its name, so this
    // kind brings two invalid presets.
    json lenses = json::array({lens("Nikkor 50", "Nikon", "AI-S", "50", "50", "1.4"), lens("Normal", std::nullopt, std::nullopt),
                               lens("Zoom", "Nikon", std::nullopt, "35", "70", ""), lens("", "Nikon", "X")});
    const fs::path p = put("all.zip", archive({{"presets/cameras.json", cams.dump(2)},
                                               {"presets/films.json", films.dump(2)},
                                               {"presets/lenses.json", lenses.dump(2)},
                                               {"config/custom_config.json", "{}"},
                                               manifest_entry()}));

    // A second storage object on the same folder, so that the reference loads the presets on its
    // own and doesn't go through the commands being tested.
    const storage::Storage st{base_};
    auto parsed = bk::parse_backup(p);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    nlohmann::ordered_json conflicts = nlohmann::ordered_json::array(), invalid = nlohmann::ordered_json::array();
    // The three calls append to the same two arrays, so their order, cameras, films, lenses, is
    // the order of the lists in the reply.
    reference_kind("camera", parsed->cameras, st.load_cameras(), bk::camera_key, bk::validate_camera, conflicts, invalid);
    reference_kind("film", parsed->films, st.load_films(), bk::film_key, bk::validate_film, conflicts, invalid);
    reference_kind("lens", parsed->lenses, st.load_lenses(), bk::lens_key, bk::validate_lens, conflicts, invalid);
    nlohmann::ordered_json reference;
    reference["conflicts"] = conflicts;
    reference["invalid"] = invalid;
    reference["totals"] = nlohmann::ordered_json{{"cameras", 5}, {"films", 4}, {"lenses", 4}};
    reference["config_present"] = true;
    // Compact output, as indent -1 asks for. With the replace handler, invalid UTF-8 would become
    // a replacement character; the default would throw.
    const auto text = [](const nlohmann::ordered_json& j) {
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    // Makes sure that the reference itself covers what it should: two conflicts of each kind, and
    // 1 + 1 + 2 invalid presets. Two empty lists would match just as well.
    ASSERT_EQ(conflicts.size(), 6u) << text(reference);  // F3, M6, Portra, HP5, Nikkor, Normal
    ASSERT_EQ(invalid.size(), 4u) << text(reference);

    auto pv = bk::preview_backup(p.string(), *shared_);
    ASSERT_TRUE(pv.ok()) << pv.error();
    // The copying overload has to come first. The next line moves the preview's content out, after
    // which it is no longer fit for comparing.
    EXPECT_EQ(text(bk::to_json(*pv)), text(reference));
    EXPECT_EQ(text(bk::to_json(std::move(*pv))), text(reference));

    auto r = bk::import_backup_with_decisions(p.string(), {}, *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(text(bk::to_json(*r)["invalid"]), text(invalid));
    EXPECT_EQ(text(bk::to_json(std::move(*r))["invalid"]), text(invalid));
}

TEST_F(BackupTest, PoisonedStorageLockRefusesAllThree) {
    const fs::path p = put("m.zip", archive({manifest_entry()}));
    try {
        // The guard is still held when the exception is thrown, so it is released while the stack
        // unwinds, and that marks the lock as poisoned. The mark stays after the exception has
        // been caught.
        auto g = shared_->lock();
        throw std::runtime_error("a command failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    const std::string poisoned = "poisoned lock: another task failed inside";
    EXPECT_EQ(bk::export_backup((home_.path() / "b.zip").string(), {"", true, false, false, false}, *shared_).error(),
              poisoned);
    // The export refuses before it creates its file.
    EXPECT_FALSE(fs::exists(home_.path() / "b.zip"));
    // This archive is valid, so the error can only be that of the lock. With the archive without a
    // manifest below, the reading error is reported instead.
    EXPECT_EQ(bk::preview_backup(p.string(), *shared_).error(), poisoned);
    EXPECT_EQ(bk::import_backup_with_decisions(p.string(), {}, *shared_).error(), poisoned);
    // Reading the archive comes first: its own errors still win.
    EXPECT_EQ(bk::preview_backup(put("n.zip", archive({})).string(), *shared_).error(), "Backup manifest not found");
}

// ---- through the real bridge ------------------------------------------------------------

std::vector<std::string> keys_of(const nlohmann::ordered_json& o) {
    // Works on ordered_json because the plain json type would sort the keys and hide the very
    // order being tested.
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

// The reply values as the page receives them, keys in the order written.
std::vector<nlohmann::ordered_json> wire_values(const std::string& out) {
    // Splits the output into lines and keeps the "value" of each reply. Lines that aren't JSON
    // objects are skipped, and so are replies without a "value", such as errors; the callers
    // therefore check the number of values first.
    std::vector<nlohmann::ordered_json> values;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t eol = out.find('\n', pos);
        const std::string line = out.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? out.size() : eol + 1;
        if (line.empty() || line[0] != '{') continue;
        // The last argument turns exceptions off: a line that starts with a brace and isn't JSON
        // comes back as discarded and is passed over.
        auto j = nlohmann::ordered_json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.contains("value")) values.push_back(j["value"]);
    }
    return values;
}

// Summaries, previews and their records keep their own key order on the wire;
// only the presets inside "incoming" and "existing" come with sorted keys.
TEST(BackupBridge, RepliesKeepTheirKeyOrderOnTheWire) {
    TempDir home;
    const fs::path base = home.path() / "Library" / "Application Support" / "Kelvra";
    // Same maker, film, format and ISO as the film in the archive, for exactly one conflict. The
    // lens without a name gives exactly one invalid preset, so both lists in the replies have a
    // record to look at.
    store(base / "presets", "film_Kodak_Gold.txt",
          {{"Preset Name", "Kodak Gold"},
           {"Manufacturer", "Kodak"},
           {"Film Name", "Gold"},
           {"Format", "35mm"},
           {"ISO", "200"}});
    const fs::path in = home.path() / "in.zip";
    write_file(in, archive({{"presets/films.json", json::array({film("Kodak", "Gold", "35mm", "200")}).dump()},
                            {"presets/lenses.json", json::array({lens("", std::nullopt, std::nullopt)}).dump()},
                            manifest_entry()}));
    // Started after the files are in place, with the temporary folder as its home. The calls below
    // run one after the other against this one process.
    Bridge b(home.path());
    const std::string out = (home.path() / "out.zip").string();
    // The options go as an array by position, which is accepted as well as an object with names.
    ASSERT_TRUE(
        b.call("export_backup", {{"path", out}, {"options", json::array({"films", false, true, false, false})}}).ok);
    ASSERT_TRUE(b.call("preview_backup", {{"path", in.string()}}).ok);
    ASSERT_TRUE(b.call("import_backup_with_decisions", {{"path", in.string()}, {"decisions", json::array()}}).ok);
    // The process is ended first, and its output read afterwards, so that the last reply is sure
    // to be in it. The values then stand in the order of the calls: export, preview, import.
    ASSERT_EQ(b.finish(), 0);
    const auto v = wire_values(b.stdout_text());
    ASSERT_EQ(v.size(), 3u) << b.stdout_text();

    EXPECT_EQ(keys_of(v[0]), (std::vector<std::string>{"cameras", "films", "lenses", "config_included"}));

    EXPECT_EQ(keys_of(v[1]), (std::vector<std::string>{"conflicts", "invalid", "totals", "config_present"}));
    EXPECT_EQ(keys_of(v[1]["totals"]), (std::vector<std::string>{"cameras", "films", "lenses"}));
    ASSERT_EQ(v[1]["conflicts"].size(), 1u);
    const auto& conflict = v[1]["conflicts"][0];
    EXPECT_EQ(keys_of(conflict), (std::vector<std::string>{"kind", "incoming_index", "incoming", "existing"}));
    // The presets as generic values: their keys in byte order.
    const auto sorted_film = testing_support::sorted_field_names<models::film::FilmPreset>();
    EXPECT_EQ(keys_of(conflict["incoming"]), sorted_film);
    EXPECT_EQ(keys_of(conflict["existing"]), sorted_film);
    ASSERT_EQ(v[1]["invalid"].size(), 1u);
    const auto& invalid = v[1]["invalid"][0];
    EXPECT_EQ(keys_of(invalid), (std::vector<std::string>{"kind", "incoming_index", "incoming", "reason"}));
    EXPECT_EQ(keys_of(invalid["incoming"]), testing_support::sorted_field_names<models::lens::LensPreset>());

    EXPECT_EQ(keys_of(v[2]),
              (std::vector<std::string>{"cameras_added", "cameras_replaced", "cameras_skipped", "films_added",
                                        "films_replaced", "films_skipped", "lenses_added", "lenses_replaced",
                                        "lenses_skipped", "config_restored", "invalid"}));
    ASSERT_EQ(v[2]["invalid"].size(), 1u);
    EXPECT_EQ(keys_of(v[2]["invalid"][0]), (std::vector<std::string>{"kind", "incoming_index", "incoming", "reason"}));
}

// An archive holding only a valid manifest changes no preset and counts
// nothing, and leaves every stored file as it was (a line its reader
// ignores included); an empty configuration entry is restored as it is.
TEST_F(BackupTest, AManifestAloneCountsNothingAndLeavesStoredFilesAsTheyAre) {
    store(presets(), "film_Kodak_Gold.txt",
          {{"Preset Name", "Kodak Gold"},
           {"Manufacturer", "Kodak"},
           {"Film Name", "Gold"},
           {"Format", "35mm"},
           {"ISO", "200"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"},
           {"Stray", "line the reader ignores"}});
    const fs::path p = put("m.zip", archive({manifest_entry()}));
    auto pv = bk::preview_backup(p.string(), *shared_);
    ASSERT_TRUE(pv.ok()) << pv.error();
    // The stored film has no counterpart in the archive. Being absent from a backup is no conflict
    // and no reason to remove it.
    EXPECT_TRUE(pv->conflicts.empty());
    EXPECT_TRUE(pv->invalid.empty());
    EXPECT_EQ(pv->totals.cameras + pv->totals.films + pv->totals.lenses, 0u);
    EXPECT_FALSE(pv->config_present);
    // Written so that the import has something to spoil: with no configuration in the archive the
    // file must keep this text.
    write_file(config(), "kept");
    auto r = bk::import_backup_with_decisions(p.string(), {}, *shared_);
    ASSERT_TRUE(r.ok()) << r.error();
    // The whole reply is compared, zero counts and the empty list included; those keys are present
    // even when there is nothing to report. In an ordered_json the order of the keys takes part in
    // the comparison.
    EXPECT_EQ(bk::to_json(*r), (nlohmann::ordered_json{{"cameras_added", 0},
                                                       {"cameras_replaced", 0},
                                                       {"cameras_skipped", 0},
                                                       {"films_added", 0},
                                                       {"films_replaced", 0},
                                                       {"films_skipped", 0},
                                                       {"lenses_added", 0},
                                                       {"lenses_replaced", 0},
                                                       {"lenses_skipped", 0},
                                                       {"config_restored", false},
                                                       {"invalid", nlohmann::ordered_json::array()}}));
    EXPECT_EQ(read_file(presets() / "film_Kodak_Gold.txt"),
              "Preset Name: Kodak Gold\nManufacturer: Kodak\nFilm Name: Gold\nFormat: 35mm\nISO: 200\n"
              "Created: 2024-01-01 10:00:00\nModified: 2024-01-01 10:00:00\nStray: line the reader ignores\n");
    EXPECT_EQ(read_file(config()), "kept");

    const fs::path empty_cfg = put("e.zip", archive({{"config/custom_config.json", ""}, manifest_entry()}));
    auto e = bk::import_backup_with_decisions(empty_cfg.string(), {}, *shared_);
    ASSERT_TRUE(e.ok()) << e.error();
    // An entry without bytes is still an entry. It counts as a configuration and empties the file,
    // in contrast to the archive above, which has no such entry and leaves the file alone.
    EXPECT_TRUE(e->config_restored);
    EXPECT_EQ(read_file(config()), "");
}

TEST(BackupBridge, FourCommandsEndToEnd) {
    TempDir home;
    const fs::path base = home.path() / "Library" / "Application Support" / "Kelvra";
    store(base / "presets", "camera_Nikon_F3.txt",
          {{"Preset Name", "Nikon F3"},
           {"Camera Manufacturer", "Nikon"},
           {"Camera Model", "F3"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"}});
    store(base / "presets", "film_Kodak_Gold.txt",
          {{"Preset Name", "Kodak Gold"},
           {"Manufacturer", "Kodak"},
           {"Film Name", "Gold"},
           {"Format", "35mm"},
           {"ISO", "200"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"}});
    store(base / "presets", "lens_Summicron.txt",
          {{"Preset Name", "Summicron"},
           {"Lens Name", "Summicron"},
           {"Focal Length Min", "50"},
           {"Aperture Max", "2"},
           {"Created", "2024-01-01 10:00:00"},
           {"Modified", "2024-01-01 10:00:00"}});
    write_file(base / "custom_config.json", "{\"formats\":[]}");
    // Created when the presets and the configuration are on disk; from here on the test works
    // through commands and the system's unzip tools.
    Bridge b(home.path());

    const std::string path = (home.path() / "exports" / "All.zip").string();
    auto ex = b.call("export_backup", {{"path", path}, {"options", json::array({"all", true, true, true, true})}});
    ASSERT_TRUE(ex.ok) << ex.error();
    EXPECT_EQ(ex.value, (json{{"cameras", 1}, {"films", 1}, {"lenses", 1}, {"config_included", true}}));

    EXPECT_EQ(
        tool_output({"unzip", "-Z1", path}),
        "presets/cameras.json\npresets/films.json\npresets/lenses.json\nconfig/custom_config.json\nmanifest.json\n");
    // With -T zipinfo prints the times as sortable digits, which can be compared as text and don't
    // depend on a language.
    const std::string info = tool_output({"zipinfo", "-T", path});
    std::set<std::string> stamps;
    size_t rows = 0;
    // A row is found by its permission text, and pos moves one on so that the next search doesn't
    // find the same place. The rows' own count is compared below, so a wrong permission on one
    // entry is noticed as well.
    for (size_t pos = 0; (pos = info.find("-rw-r--r--", pos)) != std::string::npos; ++pos, ++rows) {
        const std::string line = info.substr(pos, info.find('\n', pos) - pos);
        EXPECT_NE(line.find(" unx "), std::string::npos) << line;
        EXPECT_NE(line.find(" defN "), std::string::npos) << line;
        // The stamp is the field before the name: yyyymmdd.hhmmss.
        const auto name_at = line.rfind(' ');
        // In "... defN 20240501.100000 manifest.json" name_at is the space before the name and the
        // inner rfind finds the one before the stamp. What lies between them is "20240501.100000",
        // 15 characters.
        stamps.insert(line.substr(line.rfind(' ', name_at - 1) + 1, name_at - line.rfind(' ', name_at - 1) - 1));
    }
    EXPECT_EQ(rows, 5u) << info;
    // A set with one element: all entries carry the same stamp, taken once for the whole archive.
    EXPECT_EQ(stamps.size(), 1u) << info;
    // The stamp is UTC: it matches the manifest's created_at to the (even) second.
    const json man = json::parse(tool_output({"unzip", "-p", path, "manifest.json"}));
    EXPECT_EQ(man["format"], "kelvra-backup");
    EXPECT_EQ(man["version"], 1);
    EXPECT_EQ(man["kind"], "all");
    EXPECT_EQ(man["sections"], json::array({"cameras", "films", "lenses", "config"}));
    const std::string created = man["created_at"];
    EXPECT_EQ(created.substr(created.size() - 6), "+00:00");
    const std::string stamp = *stamps.begin();
    // From "2024-05-01T10:00:00+00:00" the pieces "2024", "05" and "01" give "20240501", the first
    // eight digits of the stamp.
    EXPECT_EQ(stamp.substr(0, 8), created.substr(0, 4) + created.substr(5, 2) + created.substr(8, 2));
    // Hours and minutes, "1000" in the same example. The seconds are left out of the comparison,
    // as a DOS time holds them in steps of two.
    EXPECT_EQ(stamp.substr(9, 4), created.substr(11, 2) + created.substr(14, 2));
    const std::string films_text = tool_output({"unzip", "-p", path, "presets/films.json"});
    // Eight characters of pretty-printed JSON with an indent of two. The file also ends right
    // after its closing bracket, without a line feed.
    EXPECT_EQ(films_text.substr(0, 8), "[\n  {\n  ");
    EXPECT_NE(films_text.back(), '\n');
    EXPECT_EQ(json::parse(films_text)[0]["id"], (base / "presets" / "film_Kodak_Gold.txt").string());
    // In the archive the fields stand in the order of the model, "id" first and "modified" last.
    // That differs from the preview's reply, where the presets come with sorted keys.
    const auto in_order = nlohmann::ordered_json::parse(films_text)[0];
    EXPECT_EQ(in_order.begin().key(), "id");
    EXPECT_EQ(in_order.items().begin().key(), "id");
    EXPECT_EQ((--in_order.end()).key(), "modified");
    EXPECT_EQ(nlohmann::ordered_json::parse(tool_output({"unzip", "-p", path, "manifest.json"})).begin().key(), "format");
    EXPECT_EQ(tool_output({"unzip", "-p", path, "config/custom_config.json"}), "{\"formats\":[]}");

    auto pv = b.call("preview_backup", {{"path", path}});
    ASSERT_TRUE(pv.ok) << pv.error();
    // Nothing was changed since the export, so each of the three presets meets itself.
    EXPECT_EQ(pv.value["conflicts"].size(), 3u);
    EXPECT_EQ(pv.value["totals"], (json{{"cameras", 1}, {"films", 1}, {"lenses", 1}}));
    EXPECT_EQ(pv.value["config_present"], true);

    auto plain = b.call("import_backup", {{"path", path}});
    ASSERT_TRUE(plain.ok) << plain.error();
    // The command without decisions skips conflicts and still restores the configuration, as the
    // other command does when its list is empty.
    EXPECT_EQ(plain.value["cameras_skipped"], 1);
    EXPECT_EQ(plain.value["config_restored"], true);

    // One decision as an object and one as an array by position: both forms are accepted in the
    // same list. The camera gets none and is skipped.
    auto dec = b.call("import_backup_with_decisions",
                      {{"path", path},
                       {"decisions", json::array({{{"kind", "film"}, {"incoming_index", 0}, {"action", "add"}},
                                                  json::array({"lens", 0, "replace"})})}});
    ASSERT_TRUE(dec.ok) << dec.error();
    // "add" on a conflict keeps the stored film and stores the incoming one as a second preset
    // with the same key.
    EXPECT_EQ(dec.value["films_added"], 1);
    EXPECT_EQ(dec.value["lenses_replaced"], 1);
    EXPECT_EQ(dec.value["cameras_skipped"], 1);

    auto bad = b.call("export_backup", {{"path", path}, {"options", {{"kind", "x"}, {"include_cameras", true}}}});
    EXPECT_FALSE(bad.ok);
    // Fields are checked in their order and the first missing one is named; lenses and
    // configuration are missing as well. The message comes from the argument check, so the export
    // itself doesn't start.
    EXPECT_EQ(bad.error(), "invalid args `options` for command `export_backup`: missing field `include_films`");
    auto none = b.call("preview_backup", {{"path", (home.path() / "missing.kvfilms").string()}});
    EXPECT_EQ(none.error(), "Failed to open backup file: No such file or directory (os error 2)");
    auto bad_dec =
        b.call("import_backup_with_decisions", {{"path", path}, {"decisions", json::array({{{"kind", "film"}}})}});
    EXPECT_EQ(bad_dec.error(),
              "invalid args `decisions` for command `import_backup_with_decisions`: missing field `incoming_index`");
}

}  // namespace

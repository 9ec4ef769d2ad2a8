// The preset text files: their bytes, their names, reading them back, and
// what a save may and may not touch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "models/datetime.hpp"
#include "storage/preset_file.hpp"
#include "storage/storage.hpp"
#include "support/long_names.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using models::DateTime;
using models::camera::CameraPreset;
using models::film::FilmPreset;
using models::lens::LensPreset;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The parse result is unwrapped without a check, so a caller must pass a valid RFC 3339 text. A
// typo in a literal ends the test here rather than as a wrong comparison later.
DateTime at(const char* rfc3339) {
    return DateTime::parse_rfc3339(rfc3339).value();
}

// Local time is Berlin's in these tests: a zone with daylight saving.
class PresetFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is copied into a string before setenv replaces it, because the pointer
        // from getenv may no longer hold the old text afterwards.
        if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
        setenv("TZ", "Europe/Berlin", 1);
        // The C library works from its own copy of the zone rules. tzset makes it read TZ again,
        // so that the local times below are Berlin's and not the host's.
        tzset();
        // The storage root sits one level below the temporary folder. This leaves room beside it
        // for files that are outside the storage but still inside the test's own folder, which the
        // tests on ids, links and missing folders use.
        storage_.base_dir = tmp_.path() / "data";
        fs::create_directories(storage_.presets_dir());
    }
    // TZ belongs to the whole process, so a test that left it changed would shift the local times
    // of tests run after it. A variable that was not set is removed again, not set to an empty
    // text, since the C library treats the two differently.
    void TearDown() override {
        if (old_tz_) {
            setenv("TZ", old_tz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Joins the name to the folder and touches no file. As a string the result is also the id the
    // loader gives a preset, so tests use it both to write a file and to name a stored preset.
    fs::path preset(const std::string& name) const { return storage_.presets_dir() / name; }
    // Lists each entry of the folder, hidden work files and subfolders included. A comparison with
    // an exact list therefore also proves that a save left nothing else behind. The names are
    // sorted because a directory listing comes in no defined order.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(storage_.presets_dir())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The id is no path, so a save treats the preset as new and picks a free file name; a test
    // that means a stored preset must put the file's path in the id first. The modified stamp has
    // a quarter of a second on purpose, to show that files drop fractions.
    static FilmPreset film(const std::string& name) {
        FilmPreset f;
        f.id = "film_1712345678901";
        f.name = name;
        f.manufacturer = "Kodak";
        f.film_name = "Ektar 100";
        f.iso = "100";
        f.format = "35mm";
        f.created = at("2024-05-01T10:00:00Z");
        f.modified = at("2024-05-02T11:30:15.250Z");
        return f;
    }

    TempDir tmp_;
    storage::Storage storage_;
    // Holds no value when TZ was not set before the test, which TearDown needs to tell apart from
    // a TZ set to an empty text.
    std::optional<std::string> old_tz_;
};

TEST_F(PresetFiles, FilmTextIsExactAndOptionalLinesOnlyWhenSet) {
    FilmPreset f = film("Kodak Ektar 100");
    // The stamps are written as local wall time. Berlin is two hours ahead of UTC in May, so
    // 10:00:00Z becomes 12:00:00, and 11:30:15.250Z becomes 13:30:15 with the fraction dropped.
    EXPECT_EQ(storage::preset_file::format_film(f),
              "Preset Name: Kodak Ektar 100\nManufacturer: Kodak\nFilm Name: Ektar 100\nFormat: 35mm\nISO: 100\n"
              "Created: 2024-05-01 12:00:00\nModified: 2024-05-02 13:30:15\n");
    f.film_stock_type = "Colour Negative (C-41)";
    f.icon = "films/35mm.svg";
    // Optional lines have fixed places: the stock type goes between film name and format, the icon
    // between ISO and the stamps. The whole text is compared, so a change in the order of the
    // lines fails here.
    EXPECT_EQ(storage::preset_file::format_film(f),
              "Preset Name: Kodak Ektar 100\nManufacturer: Kodak\nFilm Name: Ektar 100\n"
              "Film Stock Type: Colour Negative (C-41)\nFormat: 35mm\nISO: 100\nIcon: films/35mm.svg\n"
              "Created: 2024-05-01 12:00:00\nModified: 2024-05-02 13:30:15\n");
    f.film_stock_type = "";  // present but empty: not written
    f.icon = "";
    EXPECT_EQ(storage::preset_file::format_film(f).find("Film Stock Type"), std::string::npos);
    EXPECT_EQ(storage::preset_file::format_film(f).find("Icon"), std::string::npos);
}

TEST_F(PresetFiles, LensAndCameraTexts) {
    LensPreset l;
    l.name = "Zoom";
    l.lens_name = "Nikkor 28-85";
    l.focal_min = "28";
    l.aperture_max = "3.5";
    // This field is set but has no line in the expected text: the lens format does not carry it,
    // and a preset loses it on the way through a file.
    l.focal_length_35mm = "28";
    l.created = l.modified = at("2024-01-15T08:00:00Z");
    // In January Berlin is one hour ahead of UTC, so 08:00:00Z is written as 09:00:00. The film
    // test covers the summer offset.
    EXPECT_EQ(storage::preset_file::format_lens(l),
              "Preset Name: Zoom\nLens Name: Nikkor 28-85\nFocal Length Min: 28\nAperture Max: 3.5\n"
              "Created: 2024-01-15 09:00:00\nModified: 2024-01-15 09:00:00\n");
    l.manufacturer = "Nikon";
    l.model = "AI-S";
    l.focal_max = "85";
    l.aperture_min = "4.5";
    l.lens_serial = "123";
    l.icon = "lenses/lens-wide.svg";
    EXPECT_EQ(storage::preset_file::format_lens(l),
              "Preset Name: Zoom\nLens Name: Nikkor 28-85\nManufacturer: Nikon\nModel: AI-S\nFocal Length Min: 28\n"
              "Focal Length Max: 85\nAperture Max: 3.5\nAperture Min: 4.5\nLens Serial: 123\n"
              "Icon: lenses/lens-wide.svg\nCreated: 2024-01-15 09:00:00\nModified: 2024-01-15 09:00:00\n");

    CameraPreset c;
    c.name = "Hasselblad 500C/M";
    c.manufacturer = "Hasselblad";
    c.model = "500C/M";
    c.created = c.modified = at("2024-07-01T00:00:00Z");
    // A list that is present but empty gets no line, just like one that is absent. The two can't
    // be told apart after a reload.
    c.supported_frame_sizes = std::vector<std::string>{};
    EXPECT_EQ(storage::preset_file::format_camera(c),
              "Preset Name: Hasselblad 500C/M\nCamera Manufacturer: Hasselblad\nCamera Model: 500C/M\n"
              "Created: 2024-07-01 02:00:00\nModified: 2024-07-01 02:00:00\n");
    c.serial = "UE123";
    c.film_format = "medium_format_6x6";
    c.supported_frame_sizes = std::vector<std::string>{"6x6", "6x4.5"};
    c.interchangeable_backs = true;
    // The sizes are joined with a comma and a space, the same separator the parser splits at. The
    // line for the backs appears now that the flag is true; the text above, without the flag set,
    // has none.
    EXPECT_EQ(storage::preset_file::format_camera(c),
              "Preset Name: Hasselblad 500C/M\nCamera Manufacturer: Hasselblad\nCamera Model: 500C/M\n"
              "Camera Serial: UE123\nFormat: medium_format_6x6\nSupported Frame Sizes: 6x6, 6x4.5\n"
              "Interchangeable Backs: true\nCreated: 2024-07-01 02:00:00\nModified: 2024-07-01 02:00:00\n");
}

// A folder of thousands of presets loads in its listing order, each text
// beside its preset, the files that are no presets or not UTF-8 left out,
// and each stamp read as a load of that one preset reads it (local wall
// time, RFC 3339, or the file's own creation time).
TEST_F(PresetFiles, AFolderLoadsInListingOrderWithItsTexts) {
    const char* stamps[] = {"Created: 2024-01-01 10:00:00\nModified: 2024-02-01 10:00:00\n",
                            "Created: 2023-07-01T12:30:00.25+02:00\n", ""};
    // The stamp block is picked by i % 3, so each kind gets 1000 files: local stamps for both
    // keys, an RFC 3339 creation stamp with a fraction and an offset, and no stamps. The number is
    // in the name and in the film name, so that a text put beside the wrong preset shows up.
    for (int i = 0; i < 3000; ++i) {
        write_file(preset("film_F" + std::to_string(i) + ".txt"),
                   "Preset Name: F" + std::to_string(i) + "\nManufacturer: Kodak\nFilm Name: P" + std::to_string(i) +
                       "\nFormat: 35mm\nISO: 400\n" + stamps[i % 3]);
        // This is true for 0, 500 and so on up to 2500, six times, which mixes 18 stray files into
        // the 3000 presets. The bytes 0xff and 0xfe can't occur in UTF-8, the lens file has
        // another kind, and the last one has another ending.
        if (i % 500 == 0) {
            write_file(preset("film_bad" + std::to_string(i) + ".txt"), "Preset Name: \xff\xfe\n");
            write_file(preset("lens_L" + std::to_string(i) + ".txt"), "Lens Name: L\n");
            write_file(preset("film_notes" + std::to_string(i) + ".md"), "Preset Name: no\n");
        }
    }
    std::vector<std::string> listed;
    // Takes the expected order from the folder itself, since the system may list it in any order.
    // The capital F in the prefix leaves out the bad and notes files. The list must not be sorted
    // and the folder must not change before the load, or the comparison of ids below would mean
    // nothing.
    for (const auto& e : fs::directory_iterator(storage_.presets_dir())) {
        const std::string name = e.path().filename();
        if (name.rfind("film_F", 0) == 0) listed.push_back(e.path().string());
    }
    // The vector starts with one stale entry. A loader that only appended would return 3001 texts,
    // and each would stand beside the wrong preset.
    std::vector<std::string> texts{"left over"};
    const auto films = storage_.load_films_with_texts(texts);
    ASSERT_EQ(films.size(), 3000u);
    ASSERT_EQ(texts.size(), films.size());
    std::vector<std::string> ids;
    for (size_t i = 0; i < films.size(); ++i) {
        ids.push_back(films[i].id);
        EXPECT_EQ(texts[i], read_file(films[i].id)) << films[i].id;
        // One by one, a preset reads the same.
        if (i % 97 == 0) {
            EXPECT_EQ(storage_.load_film(films[i].id), films[i]) << films[i].id;
        }
    }
    EXPECT_EQ(ids, listed);
    EXPECT_EQ(storage_.load_films(), films);
}

TEST_F(PresetFiles, FileNamesFromPresetNames) {
    // Each character that has no place in a file name becomes its own "_", so "HP5+ 400" gives
    // "HP5__400"; then "_" is trimmed at both ends, and if nothing is left the part is "unnamed".
    // Folded letters come out in lower case while plain ones keep theirs, hence "ete" but "Cafe".
    // Some literals are split in two because a hex escape would otherwise swallow a following
    // letter such as "e" or "b".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ilford HP5+ 400", "film_Ilford_HP5__400.txt"},
        {"Kodak Ektar 100", "film_Kodak_Ektar_100.txt"},
        {"+++", "film_unnamed.txt"},
        {"", "film_unnamed.txt"},
        {"  _x_  ", "film_x.txt"},
        {"\xC3\x89t\xC3\xA9", "film_ete.txt"},  // Été
        {"\xC3\x98ko", "film_oko.txt"},         // Øko
        {"Stra\xC3\x9F"
         "e",
         "film_Strasse.txt"},                 // Straße
        {"\xC3\x86on", "film_aeon.txt"},      // Æon
        {"\xC3\x94x\xC3\x8C", "film_x.txt"},  // ÔxÌ: both "_", trimmed
        {"a\xC3\x94"
         "b",
         "film_a_b.txt"},
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "film_lod.txt"},  // Łódź: ź is not folded
        {"\xC5\x92uvre \xC5\xA0"
         "koda",
         "film_oeuvre_skoda.txt"},
        {"a/b\\c:d*e?f\"g<h>i|j", "film_a_b_c_d_e_f_g_h_i_j.txt"},
        {"Tab\there", "film_Tab_here.txt"},
        {"e\xCC\x81", "film_e.txt"},  // e and a combining mark
        // Typed with combining accents (NFD, as macOS gives them): the same
        // file name as the precomposed letters.
        {"Cafe\xCC\x81 400", "film_Cafe_400.txt"},
        {"A\xCC\x8Angstro\xCC\x88m", "film_angstrom.txt"},  // Ångström
        {"\xE5\x86\x99\xE7\x9C\x9F", "film_unnamed.txt"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(storage::preset_file::file_name("film", name), file) << name;
}

TEST_F(PresetFiles, SaveReloadSaveKeepsEveryFieldAndCreated) {
    FilmPreset f = film("Kodak Ektar 100");
    f.film_stock_type = "Colour Negative (C-41)";
    f.icon = "films/35mm.svg";
    auto path = storage_.save_film_txt(f);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, preset("film_Kodak_Ektar_100.txt"));
    const std::string first_bytes = read_file(*path);

    auto loaded = storage_.load_films();
    ASSERT_EQ(loaded.size(), 1u);
    FilmPreset expected = f;
    // The loader sets the id to the file's path and not to the id the preset had before. That path
    // is what lets the next save find the file again.
    expected.id = path->string();
    expected.modified = at("2024-05-02T11:30:15Z");  // files keep whole seconds
    EXPECT_EQ(loaded[0], expected);

    // The loaded preset carries its path as id, so the save rewrites that file instead of taking a
    // numbered one. Equal bytes show that the stamps survive the way from UTC to local time and
    // back.
    auto again = storage_.save_film_txt(loaded[0]);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *path);
    EXPECT_EQ(read_file(*path), first_bytes);
    EXPECT_EQ(files(), std::vector<std::string>{"film_Kodak_Ektar_100.txt"});

    LensPreset l;
    l.id = "lens_tmp";
    l.name = "Summicron 50";
    l.lens_name = "Summicron";
    l.manufacturer = "";  // present and empty: not written, reads back absent
    l.focal_min = "50";
    l.aperture_max = "2";
    l.focal_length_35mm = "50";
    l.lens_serial = "998";
    l.created = l.modified = at("2023-03-03T03:03:03Z");
    ASSERT_TRUE(storage_.save_lens_txt(l).ok());
    auto lenses = storage_.load_lenses();
    ASSERT_EQ(lenses.size(), 1u);
    // Neither field reaches the file: the 35mm value has no line in the format, and an empty
    // manufacturer is left out. Both come back absent, so a lens is not equal to its reloaded self
    // in general.
    EXPECT_FALSE(lenses[0].focal_length_35mm.has_value());
    EXPECT_FALSE(lenses[0].manufacturer.has_value());
    EXPECT_EQ(lenses[0].lens_serial, std::optional<std::string>("998"));
    EXPECT_EQ(lenses[0].created, l.created);

    CameraPreset c;
    c.id = "camera_tmp";
    c.name = "Nikon F3";
    c.manufacturer = "Nikon";
    c.model = "F3";
    c.supported_frame_sizes = std::vector<std::string>{"24x36", "24x24"};
    c.interchangeable_backs = true;
    c.created = c.modified = at("2023-03-03T03:03:03Z");
    ASSERT_TRUE(storage_.save_camera_txt(c).ok());
    auto cams = storage_.load_cameras();
    ASSERT_EQ(cams.size(), 1u);
    // Only the id differs after the reload. Each other field, the size list and the flag for the
    // backs included, must come back unchanged for the two to be equal.
    c.id = preset("camera_Nikon_F3.txt").string();
    EXPECT_EQ(cams[0], c);
}

TEST_F(PresetFiles, SameNameGoesToNumberedFiles) {
    const FilmPreset f = film("Kodak Ektar 100");
    // The same preset is saved three times with an id that names no file, so each save counts as a
    // new preset and must not overwrite the one before. Numbering starts at 2, since the plain
    // name stands for the first.
    auto a = storage_.save_film_txt(f);
    auto b = storage_.save_film_txt(f);
    auto c = storage_.save_film_txt(f);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(a->filename(), "film_Kodak_Ektar_100.txt");
    EXPECT_EQ(b->filename(), "film_Kodak_Ektar_100_2.txt");
    EXPECT_EQ(c->filename(), "film_Kodak_Ektar_100_3.txt");

    // Saving the one with the plain name keeps its file.
    FilmPreset plain = f;
    plain.id = a->string();
    auto again = storage_.save_film_txt(plain);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *a);
    EXPECT_EQ(files().size(), 3u);
}

TEST_F(PresetFiles, TheNamePartIsCutAfterAWholeCharacter) {
    namespace pf = storage::preset_file;
    struct Case {
        std::string name;
        size_t max;
        std::string part;
    };
    // The limit counts bytes of the cleaned name, not of the input. "abÆ" becomes "abae"; with a
    // limit of 3 only "a" of the pair would fit, so the pair is dropped whole and "ab" remains.
    // Trimming comes first: "__abc" is "abc" before the cut to 2. The fallback "unnamed" is not
    // cut, even with a limit of 1.
    const std::vector<Case> cases = {
        {"abcdef", 6, "abcdef"},
        {"abcdef", 4, "abcd"},
        {"ab\xC3\x86", 3, "ab"},            // abÆ: "ae" is not split
        {"ab\xC3\x86", 4, "abae"},
        {"a b", 2, "a"},                    // no "_" at the end of the cut
        {"__abc", 2, "ab"},                 // trimmed before it is cut
        {"\xE5\x86\x99\xE5\x86\x99" "abc", 2, "ab"},
        {"\xE5\x86\x99\xE5\x86\x99", 1, "unnamed"},
    };
    for (const auto& c : cases) EXPECT_EQ(pf::sanitize_name(c.name, c.max), c.part) << c.name << " " << c.max;
    for (const std::string kind : {"film", "lens", "camera"}) {
        // The longest numbered name the writers can make still fits.
        const size_t limit = pf::name_part_limit(kind);
        // The sum is the kind, "_", the name part, "_", the digits of the largest unsigned number
        // and ".txt". With 32-bit numbers that is 10 digits, so a film has 4 + 1 + 1 + 10 + 4 = 20
        // bytes beside its name part. Equality, not just "at most", shows that no room is wasted
        // either.
        EXPECT_EQ(kind.size() + 1 + limit + 1 + std::to_string(~0u).size() + 4, pf::kMaxFileNameBytes) << kind;
        // Even without a number the part is cut at the same limit, so a plain name ends 11 bytes
        // below the bound with 32-bit numbers. The room for "_" and the digits is kept free from
        // the start.
        EXPECT_EQ(pf::file_name(kind, std::string(300, 'a')), kind + "_" + std::string(limit, 'a') + ".txt");
    }
}

// Names that make file names longer than the file system takes: the file
// name is cut, the file holds the whole name, clashes are numbered as ever,
// and each preset keeps its file when saved again.
TEST_F(PresetFiles, LongNamesSaveUnderABoundedFileName) {
    namespace pf = storage::preset_file;
    const auto fits = [](const fs::path& p) { return p.filename().string().size() <= pf::kMaxFileNameBytes; };
    for (const auto& [what, name] : testing_support::long_names()) {
        // Each name starts with an empty folder. Otherwise files from the last round could take
        // the plain name, and the counts of loaded presets below would be wrong.
        fs::remove_all(storage_.presets_dir());
        fs::create_directories(storage_.presets_dir());
        FilmPreset f = film(name);
        auto a = storage_.save_film_txt(f);
        ASSERT_TRUE(a.ok()) << what << ": " << a.error();
        EXPECT_TRUE(fits(*a)) << what;
        EXPECT_EQ(a->filename(), pf::file_name("film", name)) << what;
        // Without a limit the cleaned name is whole. The part in the file name, after the five
        // characters of "film_", must be a beginning of it; rfind with position 0 matches at the
        // start only.
        const std::string whole = pf::sanitize_name(name);
        const std::string part = a->stem().string().substr(5);
        EXPECT_EQ(whole.rfind(part, 0), 0u) << what << ": not a start of " << whole;
        auto b = storage_.save_film_txt(f);
        ASSERT_TRUE(b.ok()) << what << ": " << b.error();
        EXPECT_EQ(b->stem().string(), a->stem().string() + "_2") << what;
        // Saved again, each keeps its file and changes no other.
        f.id = a->string();
        f.iso = "200";
        auto again = storage_.save_film_txt(f);
        ASSERT_TRUE(again.ok()) << what;
        EXPECT_EQ(*again, *a) << what;
        // Two films are found: the edited one and the numbered one. Their names come from the text
        // in the files, so the full name survives although the file name was cut.
        const auto loaded = storage_.load_films();
        ASSERT_EQ(loaded.size(), 2u) << what;
        for (const auto& l : loaded) EXPECT_EQ(l.name, name) << what;

        LensPreset l;
        l.id = "lens_1";
        l.name = name;
        l.lens_name = name;
        l.focal_min = "50";
        l.aperture_max = "2";
        auto lp = storage_.save_lens_txt(l);
        ASSERT_TRUE(lp.ok()) << what << ": " << lp.error();
        EXPECT_TRUE(fits(*lp)) << what;
        // The folder also holds two film files by now. A count of one shows that the loader picks
        // by kind, and it guards the index below.
        ASSERT_EQ(storage_.load_lenses().size(), 1u);
        EXPECT_EQ(storage_.load_lenses()[0].name, name) << what;
        EXPECT_EQ(storage_.load_lenses()[0].lens_name, name) << what;

        CameraPreset c;
        c.id = "camera_1";
        c.name = name;
        c.manufacturer = "Nikon";
        c.model = name;
        auto cp = storage_.save_camera_txt(c);
        ASSERT_TRUE(cp.ok()) << what << ": " << cp.error();
        EXPECT_TRUE(fits(*cp)) << what;
        ASSERT_EQ(storage_.load_cameras().size(), 1u);
        EXPECT_EQ(storage_.load_cameras()[0].name, name) << what;
        EXPECT_EQ(storage_.load_cameras()[0].model, name) << what;
    }
}

// Two long names that differ only after the cut share the cut name: the
// second takes the next number.
TEST_F(PresetFiles, LongNamesThatDifferAfterTheCutAreNumbered) {
    const std::string start(300, 'a');
    // Each name is 301 bytes and longer than the limit, so the cut drops the last letter, the only
    // one that differs. Nothing but the number keeps the second save from overwriting the first.
    auto a = storage_.save_film_txt(film(start + "x"));
    auto b = storage_.save_film_txt(film(start + "y"));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(b->stem().string(), a->stem().string() + "_2");
    std::vector<std::string> names;
    for (const auto& f : storage_.load_films()) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{start + "x", start + "y"}));
}

// A file whose name is longer than the bound (written before names were
// bounded) fits, and so does the temporary file of a save: saving the
// preset again writes that file in place.
TEST_F(PresetFiles, AFileNamedBeforeTheBoundKeepsItsName) {
    // "film_.txt" is 9 bytes, so the name has 246 letters and the file name has 255 bytes, the
    // longest that common Linux file systems take.
    const std::string name(255 - std::string("film_.txt").size(), 'a');
    const fs::path old = preset("film_" + name + ".txt");
    ASSERT_EQ(old.filename().string().size(), 255u);
    // The file is written directly, because a save would cut the name and could not produce this
    // file.
    write_file(old, storage::preset_file::format_film(film(name)));
    auto loaded = storage_.load_films();
    ASSERT_EQ(loaded.size(), 1u);
    FilmPreset f = loaded[0];
    f.iso = "200";
    auto again = storage_.save_film_txt(f);
    ASSERT_TRUE(again.ok()) << again.error();
    // The writer would now make a shorter name for this preset, yet the save must not treat that
    // as a rename. The id leads to the existing file, and the file stays where it is.
    EXPECT_EQ(*again, old);
    EXPECT_EQ(files(), std::vector<std::string>{old.filename().string()});
    EXPECT_EQ(storage_.load_films().at(0).iso, "200");
}

TEST_F(PresetFiles, NumberedPresetMovesToTheFirstFreeNumber) {
    const FilmPreset f = film("Kodak Ektar 100");
    ASSERT_TRUE(storage_.save_film_txt(f).ok());
    auto second = storage_.save_film_txt(f);
    ASSERT_TRUE(second.ok());
    FilmPreset numbered = f;
    numbered.id = second->string();
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // The preset sits in "_2" and looks for a free name while its own file still counts as
        // taken, so it goes to "_3" and the old file is removed. That frees "_2" for the next
        // save, and the path switches between the two. The id must follow each move, or the next
        // save would add a third file.
        auto p = storage_.save_film_txt(numbered);
        ASSERT_TRUE(p.ok());
        numbered.id = p->string();
        names.push_back(p->filename());
        EXPECT_EQ(files().size(), 2u);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"film_Kodak_Ektar_100_3.txt", "film_Kodak_Ektar_100_2.txt",
                                               "film_Kodak_Ektar_100_3.txt"}));
}

TEST_F(PresetFiles, RenameWritesTheNewFileAndRemovesTheOld) {
    auto old_path = storage_.save_film_txt(film("Old Name"));
    auto other = storage_.save_film_txt(film("Taken"));
    ASSERT_TRUE(old_path.ok() && other.ok());
    const std::string other_bytes = read_file(*other);

    FilmPreset renamed = film("New Name");
    // The id still names the old file while the name is new; this pair is what makes the save a
    // rename. With an id that names no file it would only add another preset.
    renamed.id = old_path->string();
    auto p = storage_.save_film_txt(renamed);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->filename(), "film_New_Name.txt");
    EXPECT_FALSE(fs::exists(*old_path));

    // Renaming onto a name another preset holds takes a numbered file.
    FilmPreset onto = film("Taken");
    onto.id = p->string();
    auto q = storage_.save_film_txt(onto);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q->filename(), "film_Taken_2.txt");
    EXPECT_EQ(read_file(*other), other_bytes);
    // Both sources are gone, "Old Name" after the first rename and "New Name" after the second,
    // while the preset that held the name first keeps its file and its bytes.
    EXPECT_EQ(files(), (std::vector<std::string>{"film_Taken.txt", "film_Taken_2.txt"}));
}

// A rewrite of a stored file (an edit, a rename) keeps the lines its reader
// does not know, after the writer's own; the known ones, old spellings of a
// key included, are written afresh. Saving again adds nothing.
TEST_F(PresetFiles, ARewriteKeepsTheLinesTheReaderDoesNotKnow) {
    // The file mixes what a reader must cope with: both line ends, old key spellings, a line with
    // an unknown key, a line with no colon, a blank line and a last line without a line end.
    write_file(preset("lens_Old_50.txt"),
               "Preset Name: Old 50\r\nLens Name: Old 50\r\nFocal Length: 50\r\nMax Aperture: 2\r\n"
               "Coating: single\r\nCreated: 2024-01-01 10:00:00\r\n\r\nServiced in 2023, by hand\n"
               "Modified: 2024-01-01 10:00:00");
    // The unknown lines keep their order but get a plain "\n", and the blank line is dropped. They
    // stood around the creation stamp in the file; after a rewrite they follow the modified stamp.
    const std::string kept = "Coating: single\nServiced in 2023, by hand\n";
    auto lenses = storage_.load_lenses();
    ASSERT_EQ(lenses.size(), 1u);
    LensPreset l = lenses[0];
    l.aperture_max = "1.8";
    auto same = storage_.save_lens_txt(l);
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(same->filename(), "lens_Old_50.txt");
    const std::string text = read_file(*same);
    EXPECT_EQ(text, storage::preset_file::format_lens(l) + kept);
    EXPECT_EQ(text.find("Max Aperture"), std::string::npos) << text;
    // The space after the colon matters: the search must find the old key alone and not "Focal
    // Length Min: ", which the writer does put in the file.
    EXPECT_EQ(text.find("Focal Length: "), std::string::npos) << text;
    ASSERT_TRUE(storage_.save_lens_txt(l).ok());
    EXPECT_EQ(read_file(*same), text);

    l.name = "New 50";
    auto moved = storage_.save_lens_txt(l);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(moved->filename(), "lens_New_50.txt");
    EXPECT_FALSE(fs::exists(*same));
    // A rename writes a different file, so the unknown lines must be read from the old one before
    // it is removed. Otherwise a mere change of name would lose them.
    EXPECT_EQ(read_file(*moved), storage::preset_file::format_lens(l) + kept);

    // A new preset's file holds the writer's lines alone.
    auto fresh = storage_.save_film_txt(film("Fresh"));
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(read_file(*fresh), storage::preset_file::format_film(film("Fresh")));
}

// A kept line that ends in "\r" without a "\n" after it (the last line, an
// old Mac line end) or in "\r\r\n" is kept with "\n" alone: the next
// rewrite keeps it as it is.
TEST_F(PresetFiles, AKeptLineEndingInCarriageReturnsIsKeptOnce) {
    // The file has no stamps, so the loaded preset gets its times from the fallback. The first
    // save writes these into the file, and from then on they are read back, which is why the
    // second save can give the same bytes.
    write_file(preset("film_Keep.txt"), "Preset Name: Keep\nGrain: fine\r\r\nISO: 400\nCoating: none\r");
    auto films = storage_.load_films();
    ASSERT_EQ(films.size(), 1u);
    auto once = storage_.save_film_txt(films[0]);
    ASSERT_TRUE(once.ok()) << once.error();
    const std::string text = read_file(*once);
    EXPECT_EQ(text, storage::preset_file::format_film(films[0]) + "Grain: fine\nCoating: none\n");
    ASSERT_TRUE(storage_.save_film_txt(storage_.load_films().at(0)).ok());
    EXPECT_EQ(read_file(*once), text);
}

TEST_F(PresetFiles, AnIdOutsideThePresetsFolderNamesNoFile) {
    ASSERT_TRUE(storage_.save_film_txt(film("Keep")).ok());
    const fs::path outside = tmp_.path() / "film_Outside.txt";
    write_file(outside, "Preset Name: Outside\n");
    const fs::path linked = preset("film_Link.txt");
    // The link has a valid preset name and lies in the folder, but its target is outside.
    // Following it would let a save overwrite or remove a file that is not a preset of this
    // storage.
    fs::create_symlink(outside, linked);
    fs::create_directories(storage_.presets_dir() / "sub");
    const fs::path nested = storage_.presets_dir() / "sub" / "film_Nested.txt";
    write_file(nested, "Preset Name: Nested\n");

    // In order: an id that is no path, a path outside, two ways out through "..", the link, a file
    // in a subfolder, a file that does not exist, and the folder itself with a slash at the end.
    const std::vector<std::string> ids = {
        "film_1712345678901",
        outside.string(),
        (storage_.presets_dir() / ".." / "film_Outside.txt").string(),
        (storage_.presets_dir() / ".." / ".." / "film_Outside.txt").string(),
        linked.string(),
        nested.string(),
        (storage_.presets_dir() / "film_Missing.txt").string(),
        storage_.presets_dir().string() + "/",
    };
    for (const auto& id : ids) {
        FilmPreset f = film("Other");
        f.id = id;
        EXPECT_FALSE(storage_.current_file(id).has_value()) << id;
        // An id that names no stored file is no error. The preset is saved as a new one directly
        // in the presets folder, and the file is removed again so that the next id starts from the
        // same state.
        auto p = storage_.save_film_txt(f);
        ASSERT_TRUE(p.ok()) << id;
        EXPECT_EQ(p->parent_path(), storage_.presets_dir()) << id;
        fs::remove(*p);
    }
    EXPECT_EQ(read_file(outside), "Preset Name: Outside\n");
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(read_file(nested), "Preset Name: Nested\n");
    // A spelling of the id through ".." inside the folder still names the file.
    const std::string roundabout = (storage_.presets_dir() / "sub" / ".." / "film_Keep.txt").string();
    // The answer is the plain path in the folder, not the spelling that was asked for, so two
    // spellings of one file compare equal.
    EXPECT_EQ(storage_.current_file(roundabout), std::optional<fs::path>(preset("film_Keep.txt")));
}

TEST_F(PresetFiles, LineBreaksInValuesCannotAddKeys) {
    FilmPreset f = film("Evil\nIcon: /etc/passwd");
    f.iso = "400\r\nFormat: 120";
    f.manufacturer = "Kodak\rCreated: 1999-01-01 00:00:00";
    auto p = storage_.save_film_txt(f);
    ASSERT_TRUE(p.ok());
    const std::string text = read_file(*p);
    // Seven is the count of the writer's own lines for this film: name, manufacturer, film name,
    // format, ISO and the two stamps. One more would mean that a value had broken out of its line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    auto loaded = storage_.load_films();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, "Evil Icon: /etc/passwd");
    EXPECT_FALSE(loaded[0].icon.has_value());
    // Each "\r" and each "\n" is replaced by its own space, so the pair leaves two. The rest stays
    // as text in the value and is not read as a key, as the format and the creation stamp below
    // confirm.
    EXPECT_EQ(loaded[0].iso, "400  Format: 120");
    EXPECT_EQ(loaded[0].format, "35mm");
    EXPECT_EQ(loaded[0].created, f.created);
}

struct ParseCase {
    const char* what;
    const char* file;
    const char* text;
};

TEST_F(PresetFiles, ReadingRules) {
    // Lens: "Focal Length" is also read, the later line counts; ":" in values stays.
    auto lens = storage::preset_file::parse_lens(
        "Preset Name:   Spaced  \r\nFocal Length: 85\nFocal Length Min: 24\nMax Aperture: 2.8\nModel: AF: D\n"
        "Manufacturer:\nno colon line\nUnknown: x\n",
        "lens_x.txt");
    EXPECT_EQ(lens.preset.name, "Spaced");
    EXPECT_EQ(lens.preset.focal_min, "24");
    EXPECT_EQ(lens.preset.aperture_max, "2.8");
    // A line is split at its first colon only. "Model: AF: D" gives the key "Model" and the value
    // "AF: D".
    EXPECT_EQ(lens.preset.model, std::optional<std::string>("AF: D"));
    EXPECT_EQ(lens.preset.manufacturer, std::optional<std::string>(""));  // present, empty
    EXPECT_FALSE(lens.preset.focal_max.has_value());
    // The parser hands the stamps back beside the preset and leaves them empty when there is no
    // such line. It sees only the text and the file name, so the fallback to the file's own time
    // has to come from its caller.
    EXPECT_FALSE(lens.created.has_value());
    auto only_old_key = storage::preset_file::parse_lens("Focal Length: 50\n", "lens_y.txt");
    EXPECT_EQ(only_old_key.preset.focal_min, "50");
    // Without a name line the name comes from the file name, less the kind and the ending:
    // "lens_y.txt" gives "y".
    EXPECT_EQ(only_old_key.preset.name, "y");

    // Film: empty "Icon" and "Film Stock Type" lines keep the earlier value.
    auto film_p = storage::preset_file::parse_film(
        "Icon: films/a.svg\nIcon:\nFilm Stock Type: Slide\nFilm Stock Type:  \nISO: 1\nISO: 2\n", "film_z.txt");
    EXPECT_EQ(film_p.preset.icon, std::optional<std::string>("films/a.svg"));
    EXPECT_EQ(film_p.preset.film_stock_type, std::optional<std::string>("Slide"));
    // Unlike the two optional keys above, a repeated ISO line simply replaces the earlier value.
    EXPECT_EQ(film_p.preset.iso, "2");
    auto unrelated = storage::preset_file::parse_film("hello\nWhatever: 1\n", "film_x.txt");
    EXPECT_EQ(unrelated.preset.name, "x");
    EXPECT_TRUE(unrelated.preset.manufacturer.empty() && unrelated.preset.iso.empty());
    EXPECT_FALSE(unrelated.preset.icon.has_value());

    // Camera: frame sizes split at ", ", backs in any case, name fallbacks.
    struct CamCase {
        const char* text;
        std::optional<std::vector<std::string>> sizes;
        bool backs;
        const char* name;
    };
    // The separator is a comma with a space, so "24x36,24x24" stays one size and "a, , b" has an
    // empty one in the middle; a later empty line does not clear the list. The name comes from the
    // name line if there is one, even an empty one, then from manufacturer and model if both are
    // given, and last from the file name with "_" read as a space.
    const std::vector<CamCase> cams = {
        {"Supported Frame Sizes: 24x36, 24x24\n", std::vector<std::string>{"24x36", "24x24"}, false, "My Camera"},
        {"Supported Frame Sizes: 24x36,24x24\n", std::vector<std::string>{"24x36,24x24"}, false, "My Camera"},
        {"Supported Frame Sizes: a, , b\nSupported Frame Sizes:\n", std::vector<std::string>{"a", "", "b"}, false,
         "My Camera"},
        {"Interchangeable Backs: Yes\n", std::nullopt, true, "My Camera"},
        {"Interchangeable Backs: 1\n", std::nullopt, true, "My Camera"},
        {"Interchangeable Backs: TRUE\n", std::nullopt, true, "My Camera"},
        {"Interchangeable Backs: no\n", std::nullopt, false, "My Camera"},
        {"Camera Manufacturer: Nikon\nCamera Model: F3\n", std::nullopt, false, "Nikon F3"},
        {"Camera Manufacturer: Nikon\n", std::nullopt, false, "My Camera"},
        {"Preset Name:\nCamera Manufacturer: Nikon\nCamera Model: F3\n", std::nullopt, false, ""},
    };
    for (const auto& c : cams) {
        auto p = storage::preset_file::parse_camera(c.text, "camera_My_Camera.txt");
        EXPECT_EQ(p.preset.supported_frame_sizes, c.sizes) << c.text;
        EXPECT_EQ(p.preset.interchangeable_backs, c.backs) << c.text;
        EXPECT_EQ(p.preset.name, c.name) << c.text;
    }
    auto format_alias = storage::preset_file::parse_camera("Film Format: 120\n", "camera_a.txt");
    EXPECT_EQ(format_alias.preset.film_format, std::optional<std::string>("120"));
}

TEST_F(PresetFiles, StampsInFiles) {
    using storage::Storage;
    // RFC 3339 is taken as it is; the local form as Berlin wall-clock time.
    EXPECT_EQ(Storage::parse_stamp(" 2024-05-01T10:00:00Z "), at("2024-05-01T10:00:00Z"));
    EXPECT_EQ(Storage::parse_stamp("2024-05-01 12:00:00"), at("2024-05-01T10:00:00Z"));
    // The offset depends on the date: noon in May is 10:00 UTC, noon in January 11:00. A fixed
    // offset would pass only one of these two lines.
    EXPECT_EQ(Storage::parse_stamp("2024-01-01 12:00:00"), at("2024-01-01T11:00:00Z"));
    // The fraction is cut, not rounded; 10:00:00.999 must not become 12:00:01.
    EXPECT_EQ(Storage::format_stamp(at("2024-05-01T10:00:00.999Z")), "2024-05-01 12:00:00");
    // The repeated hour at the end of daylight saving time, and the skipped one.
    EXPECT_FALSE(Storage::parse_stamp("2024-10-27 02:30:00").has_value());
    EXPECT_FALSE(Storage::parse_stamp("2024-03-31 02:30:00").has_value());
    // Just after the repeated hour Berlin is one hour ahead, so 03:30 is 02:30 UTC. Just before
    // it, 01:30 is still two hours ahead and falls on the day before in UTC.
    EXPECT_EQ(Storage::parse_stamp("2024-10-27 03:30:00"), at("2024-10-27T02:30:00Z"));
    EXPECT_EQ(Storage::parse_stamp("2024-10-27 01:30:00"), at("2024-10-26T23:30:00Z"));
    // February 30 has the right shape but is no date. It must be refused, not carried over into
    // March as mktime would do.
    for (const char* bad : {"2024-05-01", "yesterday", "2024-05-01 12:00", "2024-02-30 10:00:00", ""})
        EXPECT_FALSE(Storage::parse_stamp(bad).has_value()) << bad;

    // A file without "Modified" gets created; an unreadable "Created" falls
    // back to the file's creation time (or now), never to a crash.
    write_file(preset("film_a.txt"), "Preset Name: a\nCreated: 2024-05-01T10:00:00Z\n");
    write_file(preset("film_b.txt"), "Preset Name: b\nCreated: 2024-10-27 02:30:00\n");
    // The later line counts even though it can't be read. The good stamp before it is lost, and
    // this preset takes the fallback like the one above.
    write_file(preset("film_c.txt"), "Preset Name: c\nCreated: 2024-05-01T10:00:00Z\nCreated: nonsense\n");
    const auto before = DateTime::now();
    auto loaded = storage_.load_films();
    ASSERT_EQ(loaded.size(), 3u);
    for (const auto& f : loaded) {
        EXPECT_EQ(f.modified, f.created) << f.name;
        if (f.name == "a") {
            EXPECT_EQ(f.created, at("2024-05-01T10:00:00Z"));
        } else {
            // The files were written before the clock was read, so their times may lie a little
            // before it. Five seconds cover that gap and still rule out a stamp from the text.
            EXPECT_GE(f.created.secs, before.secs - 5) << f.name;
        }
    }
}

TEST_F(PresetFiles, LoaderSkipsWhatItCannotRead) {
    write_file(preset("film_good.txt"), "Preset Name: Good\n");
    write_file(preset("film_bad.txt"), "Preset Name: \xff\xfe\n");
    write_file(preset("film_notes.md"), "Preset Name: no\n");
    write_file(preset("notes.txt"), "Preset Name: no\n");
    write_file(preset("Film_case.txt"), "Preset Name: no\n");
    write_file(preset(".film_good.txt.1.0.tmp"), "Preset Name: temp\n");
    write_file(preset("lens_a.txt"), "Preset Name: lens\n");
    fs::create_directories(preset("film_dir.txt"));
    // Opening a FIFO to read it waits until someone writes to it. The loader must see that this is
    // no regular file before it opens it in that way, or the test would hang here.
    ASSERT_EQ(::mkfifo(preset("film_fifo.txt").c_str(), 0644), 0);
    auto loaded = storage_.load_films();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, "Good");
    EXPECT_EQ(loaded[0].id, preset("film_good.txt").string());

    // A folder that does not exist counts as one without presets: the result is an empty list and
    // not an error.
    storage::Storage missing{tmp_.path() / "nowhere"};
    EXPECT_TRUE(missing.load_films().empty());
    EXPECT_TRUE(missing.load_cameras().empty());
}

TEST_F(PresetFiles, OnePresetByIdMatchesWhatTheLoaderLists) {
    write_file(preset("film_a.txt"), "Preset Name: A\nCreated: 2024-05-01T10:00:00Z\n");
    write_file(preset("film_bad.txt"), "Preset Name: \xff\n");
    write_file(preset("lens_a.txt"), "Preset Name: L\n");
    // The byte in this file name is not UTF-8, but the content is. Only the content decides, so
    // the preset is listed and can be loaded by its id, which makes two films in all.
    const std::string odd_name = std::string("film_\xff.txt");
    write_file(preset(odd_name), "Preset Name: Odd\n");
    for (const auto& listed : storage_.load_films()) {
        auto one = storage_.load_film(listed.id);
        ASSERT_TRUE(one.has_value()) << listed.id;
        EXPECT_EQ(one->name, listed.name);
        EXPECT_EQ(one->created, listed.created);
    }
    EXPECT_EQ(storage_.load_films().size(), 2u);
    // A load by id takes just the path the loader would list. It refuses unreadable content,
    // another kind, a detour through ".", a path outside, a bare file name and a missing file.
    // This is stricter than current_file, which also accepts a detour that ends at a stored file.
    for (const std::string& id :
         {preset("film_bad.txt").string(), preset("lens_a.txt").string(),
          (storage_.presets_dir() / "." / "film_a.txt").string(), (tmp_.path() / "film_a.txt").string(),
          std::string("film_a.txt"), preset("film_missing.txt").string()})
        EXPECT_FALSE(storage_.load_film(id).has_value()) << id;
    EXPECT_TRUE(storage_.load_lens(preset("lens_a.txt").string()).has_value());
    EXPECT_FALSE(storage_.load_camera(preset("lens_a.txt").string()).has_value());
}

// Writes past the process's file-size limit fail with EFBIG, for root too.
class FileSizeLimit {
public:
    // By default the signal for exceeding the limit ends the process, so it is ignored first and
    // the write returns an error instead. Only the soft limit is lowered; the hard one stays,
    // which allows the destructor to raise it again without special rights. The limit holds for
    // the whole process while the object lives, so its scope should be short.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    // The limit goes back before the signal handler. In the other order a write between the two
    // steps could still end the process.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_;
};

TEST_F(PresetFiles, AFailedSaveLeavesTheStoredFileAsItWas) {
    auto path = storage_.save_film_txt(film("Kodak Ektar 100"));
    ASSERT_TRUE(path.ok());
    const std::string before = read_file(*path);
    FilmPreset edited = film("Kodak Ektar 100");
    edited.id = path->string();
    edited.iso = "200";
    {
        // Sixteen bytes are less than the first line of the text, so the write fails part of the
        // way through. The stored file can only survive this if the new text goes to another file
        // first and replaces the old one once it is complete.
        FileSizeLimit limit(16);
        auto r = storage_.save_film_txt(edited);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "File too large (os error 27)");
        // A rename that fails: new file and old file both stay as they were.
        FilmPreset renamed = edited;
        renamed.name = "Another Name";
        auto r2 = storage_.save_film_txt(renamed);
        // The old file may be removed only after the new one is in place. If it went first, this
        // failure would lose the preset.
        ASSERT_FALSE(r2.ok());
    }
    EXPECT_EQ(read_file(*path), before);
    EXPECT_EQ(files(), std::vector<std::string>{"film_Kodak_Ektar_100.txt"});  // no temporary file left

    // A name too long for a file name is no failure: the file name is cut.
    FilmPreset long_name = edited;
    long_name.name = std::string(300, 'x');
    auto r3 = storage_.save_film_txt(long_name);
    ASSERT_TRUE(r3.ok()) << r3.error();
    EXPECT_EQ(r3->filename(), "film_" + std::string(storage::preset_file::name_part_limit("film"), 'x') + ".txt");
    EXPECT_FALSE(fs::exists(*path));

    // No presets folder at all: the system's text.
    fs::remove_all(storage_.presets_dir());
    // A plain file now stands where the folder should be, so the system reports that a part of the
    // path is no directory. The caller gets that text and number unchanged.
    write_file(storage_.presets_dir(), "not a folder");
    auto r4 = storage_.save_film_txt(film("x"));
    ASSERT_FALSE(r4.ok());
    EXPECT_EQ(r4.error(), "Not a directory (os error 20)");
}

TEST_F(PresetFiles, ListWritersStopAtTheFirstFailure) {
    // The second preset's text is larger than the process may write.
    FilmPreset big = film("Two");
    // The film name alone is 4096 bytes, four times the limit below, while the texts of the other
    // two presets fit easily.
    big.film_name = std::string(4096, 'y');
    std::vector<FilmPreset> list = {film("One"), big, film("Three")};
    {
        FileSizeLimit limit(1024);
        auto r = storage_.save_films(list);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "File too large (os error 27)");
    }
    // The first preset stays on disk; there is no rollback. The third would have fitted, so its
    // absence shows that the writer stopped, and the second left no work file.
    EXPECT_EQ(files(), std::vector<std::string>{"film_One.txt"});

    std::vector<CameraPreset> cams(2);
    cams[0].name = "A";
    cams[1].name = "B";
    ASSERT_TRUE(storage_.save_cameras(cams).ok());
    std::vector<LensPreset> lenses(1);
    lenses[0].name = "L";
    ASSERT_TRUE(storage_.save_lenses(lenses).ok());
    EXPECT_EQ(storage_.load_cameras().size(), 2u);
    EXPECT_EQ(storage_.load_lenses().size(), 1u);
}

// ---- one listing per command --------------------------------------------------------

TEST_F(PresetFiles, ARunOfSameNamesTakesTheFreeNumbersInOrder) {
    // A file in the way (not written by this run) is skipped, and a number
    // that a rename frees is the first free one again.
    write_file(preset("film_Same_3.txt"), "Preset Name: in the way\n");
    // One folder object serves the whole run, so what it knows of the names in use must follow its
    // own saves and renames. The steps below check it against files it wrote and one it did not.
    storage::PresetFolder folder(storage_, false);
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        auto p = folder.save(film("Same"));
        ASSERT_TRUE(p.ok()) << p.error();
        names.push_back(p->filename());
    }
    // The plain name and 2 are free, 3 is held by the file written above, so the run goes on with
    // 4, 5 and 6.
    EXPECT_EQ(names, (std::vector<std::string>{"film_Same.txt", "film_Same_2.txt", "film_Same_4.txt",
                                               "film_Same_5.txt", "film_Same_6.txt"}));
    FilmPreset renamed = film("Other");
    // This save moves the preset out of "film_Same_2.txt". If the object went on counting from 6,
    // or still held 2 as taken, the next preset would get 7 instead of 2.
    renamed.id = preset("film_Same_2.txt").string();
    ASSERT_TRUE(folder.save(renamed).ok());
    auto again = folder.save(film("Same"));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->filename(), "film_Same_2.txt");
    EXPECT_TRUE(folder.flush().ok());
    // Six files begin with "film_Same", the one in the way included, and one is "film_Other.txt".
    EXPECT_EQ(storage_.load_films().size(), 7u);
}

TEST_F(PresetFiles, AnIdSpelledThroughALinkStillNamesItsFile) {
    fs::create_directory_symlink(storage_.presets_dir(), tmp_.path() / "via");
    auto a = storage_.save_film_txt(film("Linked"));
    ASSERT_TRUE(a.ok());
    FilmPreset f = film("Linked");
    // As text this id does not begin with the presets folder, but its folder resolves to it. The
    // comparison must be made on the resolved folder, or the save would treat the preset as new
    // and write a second, numbered file.
    f.id = (tmp_.path() / "via" / "film_Linked.txt").string();
    storage::PresetFolder folder(storage_, true);
    EXPECT_EQ(folder.current_file(f.id), std::optional<fs::path>(*a));
    auto again = folder.save(f);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *a);
    EXPECT_EQ(files(), std::vector<std::string>{"film_Linked.txt"});
}

// ---- bounds and leftovers -------------------------------------------------------------

TEST_F(PresetFiles, AFileBeyondTheBoundIsLeftOut) {
    const std::string head = "Preset Name: Big\n";
    // The head and the filling add up to exactly the bound, which is still accepted. The file
    // after it has the same head but goes over by the head's 17 bytes.
    write_file(preset("film_at_bound.txt"), head + std::string(storage::kMaxPresetFileBytes - head.size(), '\n'));
    write_file(preset("film_over.txt"), head + std::string(storage::kMaxPresetFileBytes, '\n'));
    // This file holds nothing but line ends. A text without known keys would still load under a
    // name taken from its file name, so it is the size that keeps it out, both in the list and by
    // id.
    write_file(preset("film_newlines.txt"), std::string(10 * 1024 * 1024, '\n'));
    const auto loaded = storage_.load_films();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, preset("film_at_bound.txt").string());
    EXPECT_FALSE(storage_.load_film(preset("film_newlines.txt").string()).has_value());
}

TEST_F(PresetFiles, AWriteSweepsTheWorkFilesAKilledSaveLeft) {
    // 999999999 is beyond any process id; process 1 always runs.
    const std::vector<std::string> gone = {".film_Kodak_Ektar_100.txt.999999999.00ab.tmp",
                                           ".camera_X.txt.999999999.0123456789abcdef.tmp"};
    const std::string live = ".film_Kodak_Ektar_100.txt.1.00ab.tmp";
    for (const auto& n : gone) write_file(preset(n), "half");
    write_file(preset(live), "half");
    // A work file's name holds the target's name, a process id, a hex part and ".tmp". One film
    // save removes the leftover of a camera too, so the sweep covers the whole folder. The file of
    // a running process must stay, because that process may still be about to move it into place.
    ASSERT_TRUE(storage_.save_film_txt(film("Kodak Ektar 100")).ok());
    EXPECT_EQ(files(), (std::vector<std::string>{live, "film_Kodak_Ektar_100.txt"}));
}

// ---- what a save stores is what a load returns -----------------------------------------

TEST_F(PresetFiles, FrameSizesAreWrittenAsTheyWillBeRead) {
    namespace pf = storage::preset_file;
    struct Case {
        std::vector<std::string> items;
        std::optional<std::vector<std::string>> loaded;  // nothing: no line
    };
    // Line breaks turn into spaces before the line is read, so "6x6,\r6x7" holds the separator and
    // comes back as two sizes. Two empty items are joined to ", ", which is trimmed to "," and
    // read as one item. Only blanks leave nothing to write, so there is no line and no list.
    const std::vector<Case> cases = {
        {{"6x6,\r6x7", "6x9"}, std::vector<std::string>{"6x6", "6x7", "6x9"}},
        {{"6x6, 6x7"}, std::vector<std::string>{"6x6", "6x7"}},
        {{"a,\r b"}, std::vector<std::string>{"a", "b"}},
        {{" 24x36 ", "", "24x24"}, std::vector<std::string>{"24x36", "", "24x24"}},
        {{"x,", "y"}, std::vector<std::string>{"x,", "y"}},
        {{"", ""}, std::vector<std::string>{","}},
        {{" ", "\n"}, std::vector<std::string>{","}},
        {{" \r\n"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        CameraPreset cam;
        cam.name = "C";
        cam.supported_frame_sizes = c.items;
        const std::string text = pf::format_camera(cam);
        const auto read = pf::parse_camera(text, "camera_C.txt").preset;
        EXPECT_EQ(read.supported_frame_sizes, c.loaded) << text;
        // stored_form must give the same list as writing and reading does, without going through
        // the text. If either side changes its rules for blanks or separators alone, the two
        // results drift apart here.
        EXPECT_EQ(pf::stored_form(cam).supported_frame_sizes, c.loaded) << text;
        // Writing what was read must give the same text again, so the list changes at most once,
        // on the first save.
        EXPECT_EQ(pf::format_camera(read), text) << "the written text is a fixed point";
    }
}

}  // namespace

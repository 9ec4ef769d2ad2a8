// Start-up housekeeping of the data folder, in process and through the
// real bridge's start-up.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/backup.hpp"
#include "commands/debug.hpp"
#include "storage/storage.hpp"
#include "support/bridge.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Spelled out by hand rather than taken from the storage code, so the folder test compares two
// separate sources. The start-up test also uses it to plant files before any bridge has run.
fs::path data_dir(const fs::path& home) {
    return home / "Library" / "Application Support" / "Kelvra";
}

// Points HOME at a temporary folder before the storage is created, so housekeeping works on
// throwaway files. HOME belongs to the whole process, so these tests must not run side by side in
// threads.
class Housekeeping : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        setenv("HOME", tmp_.path().c_str(), 1);
        auto s = storage::Storage::create();
        // Fatal because the next line dereferences the result. googletest then skips the test body
        // but still calls TearDown.
        ASSERT_TRUE(s.ok()) << s.error();
        storage_ = *s;
    }
    // Runs after a failed assertion too, so a test that changes HOME halfway leaves the saved
    // value to be put back here.
    void TearDown() override {
        if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    }
    fs::path preset(const std::string& name) const { return storage_.presets_dir() / name; }
    // Does one housekeeping pass and returns its messages. A failed pass is recorded as a test
    // failure and yields an empty list, so a caller that expects no messages still can't pass by
    // accident. Many tests end with a second call expecting nothing, which shows that a pass
    // leaves no work for the next one.
    std::vector<std::string> run() {
        auto r = storage_.migrate_presets();
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::vector<std::string>{};
    }

    TempDir tmp_;
    storage::Storage storage_;
    // Optional, so that an unset HOME is told apart from one set to an empty string.
    std::optional<std::string> old_home_;
};

TEST_F(Housekeeping, CreateMakesBothFoldersUnderHome) {
    EXPECT_EQ(storage_.base_dir, data_dir(tmp_.path()));
    EXPECT_TRUE(fs::is_directory(storage_.presets_dir()));
    EXPECT_TRUE(run().empty());
    // A data folder that can't be made is the system's text.
    setenv("HOME", (tmp_.path() / "file").c_str(), 1);
    // HOME now names a regular file, so no folder can be created beneath it and the system reports
    // ENOTDIR, which is 20.
    write_file(tmp_.path() / "file", "x");
    auto r = storage::Storage::create();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST_F(Housekeeping, HomeFallsBackToTheAccountDatabase) {
    const struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // The cast gives both list elements one type; a bare nullptr next to a string literal would
    // not compile here. The second value is not valid UTF-8, and such a HOME is passed over just
    // like an unset one.
    for (const char* value : {static_cast<const char*>(nullptr), "\xff\xfe"}) {
        if (value) {
            setenv("HOME", value, 1);
        } else {
            unsetenv("HOME");
        }
        EXPECT_EQ(storage::home_folder(), std::optional<fs::path>(pw->pw_dir)) << (value ? value : "unset");
    }
    setenv("HOME", tmp_.path().c_str(), 1);
    EXPECT_EQ(storage::home_folder(), std::optional<fs::path>(tmp_.path()));
}

// A HOME that is set but empty is used as it is, as the log folder uses it:
// the data folder, and the custom configuration that backups carry, are
// then relative to the working folder, never in the account's own home.
TEST_F(Housekeeping, AnEmptyHomeIsUsedAsItIs) {
    setenv("HOME", "", 1);
    // An optional holding an empty path, which is not the same as an empty optional: HOME was
    // found, and nothing falls back to the account database.
    EXPECT_EQ(storage::home_folder(), std::optional<fs::path>(fs::path()));
    EXPECT_EQ(commands::backup::get_custom_config_path(),
              fs::path("Library") / "Application Support" / "Kelvra" / "custom_config.json");
    EXPECT_EQ(commands::debug::log_folder(), fs::path("Kelvra") / "Logs");
}

TEST_F(Housekeeping, LegacyCameraListAndCustomConfig) {
    // Broken JSON on purpose: the file goes because of its name, and its content doesn't have to
    // parse.
    write_file(preset("cameras.json"), "{ not even json");
    fs::create_directories(tmp_.path() / "Kelvra");
    write_file(tmp_.path() / "Kelvra" / "custom_config.json", R"({"filmTypes":[]})");
    EXPECT_EQ(run(), (std::vector<std::string>{"removed presets/cameras.json",
                                               "moved custom_config.json next to the presets"}));
    EXPECT_FALSE(fs::exists(preset("cameras.json")));
    EXPECT_EQ(read_file(storage_.base_dir / "custom_config.json"), R"({"filmTypes":[]})");
    // Despite the word "moved" in the message, the legacy file is copied and stays where it was.
    // That is why the later steps can find it again.
    EXPECT_TRUE(fs::exists(tmp_.path() / "Kelvra" / "custom_config.json"));
    EXPECT_TRUE(run().empty());

    // Both present: the current file keeps its content.
    write_file(storage_.base_dir / "custom_config.json", "mine");
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(read_file(storage_.base_dir / "custom_config.json"), "mine");
    // Deleted by the user while the legacy file stays: copied in again.
    fs::remove(storage_.base_dir / "custom_config.json");
    EXPECT_EQ(run(), std::vector<std::string>{"moved custom_config.json next to the presets"});
}

// Existence is judged through links: a legacy link to nothing is no legacy
// file (no failed copy, the preset files are still seen to), and a current
// link to nothing is no current file.
TEST_F(Housekeeping, LinksToNothingCountAsNoConfiguration) {
    const fs::path legacy = tmp_.path() / "Kelvra" / "custom_config.json";
    const fs::path current = storage_.base_dir / "custom_config.json";
    fs::create_directories(legacy.parent_path());
    fs::create_symlink(tmp_.path() / "gone.json", legacy);
    write_file(preset("lens_a.txt"), "Preset Name: A\nFocal Length Min: 28\n");
    EXPECT_EQ(run(), std::vector<std::string>{"rewrote icon in lens_a.txt"});
    // symlink_status does not follow links, so this also rules out a dangling link left at the
    // current path, which a plain exists would miss.
    EXPECT_FALSE(fs::exists(fs::symlink_status(current)));

    // Removes the link itself, not its target, so the legacy path can become a regular file.
    fs::remove(legacy);
    write_file(legacy, "legacy");
    fs::create_symlink(tmp_.path() / "also-gone.json", current);
    EXPECT_EQ(run(), std::vector<std::string>{"moved custom_config.json next to the presets"});
    EXPECT_EQ(read_file(current), "legacy");
    // The copy has to replace the dangling link. Writing through it would create this target, and
    // reading the current path would still give "legacy", so the check above can't tell the two
    // apart.
    EXPECT_FALSE(fs::exists(tmp_.path() / "also-gone.json"));
    EXPECT_TRUE(run().empty());
}

TEST_F(Housekeeping, SpacesLeaveFileNames) {
    write_file(preset("lens_Nikon 50mm f1.8.txt"), "Preset Name: N\nIcon: lenses/lens-prime.svg\n");
    write_file(preset("camera_My Cam.txt"), "Preset Name: C\n");
    // The underscore name is already taken by the next file, so this one keeps its space and
    // neither file is overwritten. The skip gives no message, on this run or the next.
    write_file(preset("film_Taken one.txt"), "Preset Name: A\n");
    write_file(preset("film_Taken_one.txt"), "Preset Name: B\n");
    // Has no camera, lens or film prefix, so its name is left alone.
    write_file(preset("notes with space.txt"), "x");
    auto messages = run();
    // Directory order is not fixed, so the messages are sorted before comparing.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"renamed camera_My Cam.txt -> camera_My_Cam.txt",
                                                  "renamed lens_Nikon 50mm f1.8.txt -> lens_Nikon_50mm_f1.8.txt"}));
    EXPECT_TRUE(fs::exists(preset("lens_Nikon_50mm_f1.8.txt")));
    EXPECT_TRUE(fs::exists(preset("film_Taken one.txt")));
    EXPECT_EQ(read_file(preset("film_Taken_one.txt")), "Preset Name: B\n");
    EXPECT_TRUE(fs::exists(preset("notes with space.txt")));
    EXPECT_TRUE(run().empty());
}

TEST_F(Housekeeping, IconValuesBecomeArtworkKeys) {
    struct Case {
        const char* file;
        std::string before;
        std::string after;  // empty: not changed
    };
    // The folder is replaced by the one for the file's prefix, and an eight-character tail after
    // the last hyphen is dropped: film-hSa_JEh4.svg becomes films/film.svg. In lens_d the last
    // hyphen leaves only TKq6, four characters, so the name stays whole. An empty Icon line, as in
    // lens_g, still counts as present, so no icon is chosen from the focal length. Line ends
    // change only when a file is rewritten: film_i loses its CRs and gains a final newline, while
    // film_h keeps its CR.
    const std::vector<Case> cases = {
        {"film_a.txt", "Preset Name: a\nIcon: /assets/film-hSa_JEh4.svg\n", "Preset Name: a\nIcon: films/film.svg\n"},
        {"lens_b.txt", "Icon: /assets/lens-wide-BG4KpeK5.svg\n", "Icon: lenses/lens-wide.svg\n"},
        {"lens_c.txt", "Icon: custom/my-lens.png\n", "Icon: lenses/my-lens.png\n"},
        {"lens_d.txt", "Icon: /assets/compact-prime-CEy-TKq6.svg\n", "Icon: lenses/compact-prime-CEy-TKq6.svg\n"},
        {"lens_e.txt", "Icon: lenses/lens-wide.svg\n", ""},
        {"lens_f.txt", "Icon: no-dot-here\n", ""},
        {"lens_g.txt", "Icon:\nFocal Length: 50\n", ""},
        {"film_h.txt", "Icon: films/x.svg\r\n", ""},
        {"film_i.txt", "Preset Name: i\r\nIcon: a.svg\r\nISO: 400", "Preset Name: i\nIcon: films/a.svg\nISO: 400\n"},
        {"camera_j.txt", "Icon: /assets/cam-ABCDEF12.svg\n", ""},
        {"film_k.txt", "Preset Name: no icon\n", ""},
    };
    for (const auto& c : cases) write_file(preset(c.file), c.before);
    auto messages = run();
    for (const auto& c : cases) {
        const std::string now = read_file(preset(c.file));
        if (c.after.empty()) {
            EXPECT_EQ(now, c.before) << c.file;
            // Counted per file because one run handles all the cases and the order of its messages
            // is not fixed.
            EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string("rewrote icon in ") + c.file), 0)
                << c.file;
        } else {
            EXPECT_EQ(now, c.after) << c.file;
            EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string("rewrote icon in ") + c.file), 1)
                << c.file;
        }
    }
    EXPECT_TRUE(run().empty());
}

TEST_F(Housekeeping, LensesWithoutIconGetOneByFocalLength) {
    // Upper bounds are inclusive: 20 is still ultrawide and 20.5 is wide; 300 is large and 300.1
    // is super-telephoto. A unit after the number is ignored. With both focal length lines present
    // the later one decides: 85 then 24 gives wide, 24 then 200 gives large.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Focal Length Min: 20\n", "lenses/lens-ultrawide.svg"},
        {"Focal Length Min: 20.5\n", "lenses/lens-wide.svg"},
        {"Focal Length Min: 35\n", "lenses/lens-wide.svg"},
        {"Focal Length Min: 50\n", "lenses/lens-prime.svg"},
        {"Focal Length Min: 135\n", "lenses/lens-small.svg"},
        {"Focal Length Min: 300\n", "lenses/lens-large.svg"},
        {"Focal Length Min: 300.1\n", "lenses/super-telephoto.svg"},
        {"Focal Length Min: 50mm\n", "lenses/lens-prime.svg"},
        {"Focal Length: 85\nFocal Length Min: 24\n", "lenses/lens-wide.svg"},
        {"Focal Length Min: 24\nFocal Length: 200\n", "lenses/lens-large.svg"},
    };
    int i = 0;
    for (const auto& [focal, icon] : cases) {
        const std::string name = "lens_" + std::to_string(i++) + ".txt";
        write_file(preset(name), "Preset Name: L\n" + focal +
                                     "Aperture Max: 2\nCreated: 2024-01-01 10:00:00\n"
                                     "Modified: 2024-01-01 10:00:00\n");
    }
    // No number to choose by, so the file must stay as it is.
    write_file(preset("lens_empty.txt"), "Focal Length Min:\n");
    // With no Created line to go in front of, the icon is added at the end, after the unfinished
    // last line gets its newline.
    write_file(preset("lens_nocreated.txt"), "Focal Length Min: 18\r\nModel: x");
    run();
    // The names are built from the counter, so it must restart for each file to meet its own case
    // again.
    i = 0;
    for (const auto& [focal, icon] : cases) {
        const std::string name = "lens_" + std::to_string(i++) + ".txt";
        EXPECT_EQ(read_file(preset(name)), "Preset Name: L\n" + focal + "Aperture Max: 2\nIcon: " + icon +
                                               "\nCreated: 2024-01-01 10:00:00\nModified: 2024-01-01 10:00:00\n")
            << focal;
    }
    EXPECT_EQ(read_file(preset("lens_empty.txt")), "Focal Length Min:\n");
    EXPECT_EQ(read_file(preset("lens_nocreated.txt")),
              "Focal Length Min: 18\nModel: x\nIcon: lenses/lens-ultrawide.svg\n");
}

TEST_F(Housekeeping, WorkFilesOfKilledSavesGo) {
    // 999999999 is beyond any process id; process 1 always runs.
    write_file(preset(".camera_X.txt.999999999.0a1b.tmp"), "half");
    write_file(preset(".film_Y.txt.1.0a1b.tmp"), "half");
    // Hidden and ending in .tmp, but without a preset name and process id, so it is not taken for
    // a leftover.
    write_file(preset(".notes.tmp"), "not ours");
    EXPECT_EQ(run(), std::vector<std::string>{"removed leftover .camera_X.txt.999999999.0a1b.tmp"});
    EXPECT_FALSE(fs::exists(preset(".camera_X.txt.999999999.0a1b.tmp")));
    EXPECT_TRUE(fs::exists(preset(".film_Y.txt.1.0a1b.tmp")));
    EXPECT_TRUE(fs::exists(preset(".notes.tmp")));
    EXPECT_TRUE(run().empty());
}

TEST_F(Housekeeping, AFailedRewriteEndsTheRunAndKeepsTheFile) {
    // Makes a file of 218 bytes, and its rewritten form is just as long, so the 64-byte limit set
    // below stops the write partway.
    write_file(preset("lens_big.txt"), "Icon: custom/" + std::string(200, 'x') + ".png\n");
    const std::string before = read_file(preset("lens_big.txt"));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which is
    // 27.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    // Called directly because run() would record the expected error as a test failure. The limit
    // and the handler are restored before the first assertion, which could otherwise leave the
    // test early with both still changed.
    auto r = storage_.migrate_presets();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File too large (os error 27)");
    EXPECT_EQ(read_file(preset("lens_big.txt")), before);
    // The next start carries on from there.
    EXPECT_EQ(run(), std::vector<std::string>{"rewrote icon in lens_big.txt"});
}

TEST(HousekeepingAtStartup, PrintedOnceThenNothing) {
    TempDir home;
    const fs::path presets = data_dir(home.path()) / "presets";
    fs::create_directories(presets);
    write_file(presets / "cameras.json", "[]");
    write_file(presets / "lens_Old Lens.txt", "Preset Name: Old\nFocal Length: 28\nCreated: 2024-01-01 10:00:00\n");

    auto first = testing_support::run_bridge(home.path(), {}, {}, "");
    EXPECT_EQ(first.status, 0);
    // The rename comes before the icon step, so the rewrite is reported under the new name. The
    // line is searched for, not compared with the whole of the error output, which may hold other
    // text.
    EXPECT_NE(first.err.find("Preset housekeeping: removed presets/cameras.json; renamed lens_Old Lens.txt -> "
                             "lens_Old_Lens.txt; rewrote icon in lens_Old_Lens.txt\n"),
              std::string::npos)
        << first.err;
    EXPECT_EQ(read_file(presets / "lens_Old_Lens.txt"),
              "Preset Name: Old\nFocal Length: 28\nIcon: lenses/lens-wide.svg\nCreated: 2024-01-01 10:00:00\n");

    auto second = testing_support::run_bridge(home.path(), {}, {}, "");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err.find("Preset housekeeping"), std::string::npos) << second.err;

    // A first start with no data folder creates it but has nothing to tidy, so no housekeeping
    // line is printed.
    TempDir fresh;
    auto clean = testing_support::run_bridge(fresh.path(), {}, {}, "");
    EXPECT_EQ(clean.err.find("Preset housekeeping"), std::string::npos) << clean.err;
    EXPECT_TRUE(fs::is_directory(data_dir(fresh.path()) / "presets"));
}

}  // namespace

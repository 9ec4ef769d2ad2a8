// The commands that write (or remove) at a path they are given write
// nothing into the data folder, the log folder or ~/.kelvra: not by the
// path itself, not through a link to one of them, and not into one of their
// files under another name (a hard link).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/private_paths.hpp"
#include "support/bridge.hpp"
#include "support/preset_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Bridge;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Fixture with a throwaway home: home_, the photos folder and the app's folders sit under one
// temporary root, so a test can compare the app's own files before and after a run of commands.
class PrivatePaths : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder may itself be reached through a link. Resolving it first gives the
        // paths built here one spelling, which matters where paths are compared as text, as
        // snapshot() does with log_.
        root_ = fs::canonical(dir_.path());
        home_ = root_ / "home";
        data_ = testing_support::data_folder_of(home_);
        fs::create_directories(root_ / "photos");
        bridge_ = std::make_unique<Bridge>(home_);
        // The account's files, as a signed-in run leaves them.
        write_file(data_ / "account.json", R"({"token":"secret"})");
        write_file(home_ / ".kelvra" / "device_id", "KV-1");
        // The log path is asked of the running app, not built here. Its parent folder then stands
        // for the log folder in snapshot() and in the cases.
        log_ = bridge_->call("get_debug_log_path").value.get<std::string>();
    }
    void TearDown() override { EXPECT_EQ(bridge_->finish(), 0); }

    // Every file of the three folders with its content.
    std::map<std::string, std::string> snapshot() const {
        // Keyed by full path, so comparing two snapshots shows a file that was added, removed or
        // changed.
        std::map<std::string, std::string> out;
        // The directory iterator throws if its folder doesn't exist, so all three must be there
        // before the first snapshot.
        for (const fs::path& dir : {data_, home_ / ".kelvra", log_.parent_path()}) {
            for (const auto& e : fs::recursive_directory_iterator(dir)) {
                const std::string name = e.path().filename().string();
                // The lock file and the log itself change as the commands run.
                if (name == "kelvra.lock" || e.path() == log_) continue;
                if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
                // Folders get a marker in place of content, so even an empty folder left behind by
                // a refused command makes the snapshots differ.
                if (e.is_directory()) out[e.path().string()] = "<folder>";
            }
        }
        return out;
    }

    // Members are destroyed in reverse order: bridge_ goes first and the temporary folder last, so
    // keep dir_ declared above bridge_.
    TempDir dir_;
    fs::path root_, home_, data_, log_;
    std::unique_ptr<Bridge> bridge_;
};

const json kResults = {{"status", "success"}, {"timestamp", "2026-12-16T10:00:00.000Z"}};
const json kOptions = {{"kind", "films"},          {"include_cameras", false}, {"include_films", true},
                       {"include_lenses", false}, {"include_config", false}};

TEST_F(PrivatePaths, NoCommandWritesIntoTheAppsOwnFolders) {
    ASSERT_TRUE(bridge_->call("save_film_preset", json{{"preset", testing_support::film_json("f", "Kodak")}}).ok);
    // A link in the photos folder to the data folder, and a hard link to
    // the account file beside the photos.
    fs::create_directory_symlink(data_, root_ / "photos" / "linked");
    // A hard link is a second name for the same file, and resolving the path doesn't lead back to
    // the data folder. Writing to photos/results.json in place would change account.json.
    fs::create_hard_link(data_ / "account.json", root_ / "photos" / "results.json");
    fs::create_hard_link(data_ / "account.json", root_ / "photos" / "account.tif");
    // Taken after the preset is saved, since that setup step may itself change the data folder.
    const auto before = snapshot();

    struct Case {
        const char* what;
        std::string cmd;
        json args;
        std::string error_start;
    };
    const std::string results_failed = "Failed to write results: ";
    const std::string backup_failed = "Failed to create backup file: ";
    const std::string dng_failed = "DNG conversion failed: ";
    const std::string lock_failed = "Failed to update lock file: ";
    // The test never creates a.nef, so the DNG cases also need the output path to be refused
    // before the missing input is reported.
    const std::vector<Case> cases = {
        {"results over the account", "write_results",
         {{"results", kResults}, {"outputPath", (data_ / "account.json").string()}}, results_failed},
        {"results as a new preset", "write_results",
         {{"results", kResults}, {"outputPath", (data_ / "presets" / "film_x.txt").string()}}, results_failed},
        {"results through a link", "write_results",
         {{"results", kResults}, {"outputPath", (root_ / "photos" / "linked" / "usage.json").string()}}, results_failed},
        {"results into a hard link of the account", "write_results",
         {{"results", kResults}, {"outputPath", (root_ / "photos" / "results.json").string()}}, results_failed},
        {"results into the log folder", "write_results",
         {{"results", kResults}, {"outputPath", (log_.parent_path() / "r.json").string()}}, results_failed},
        {"a backup over the device id", "export_backup",
         {{"path", (home_ / ".kelvra" / "device_id").string()}, {"options", kOptions}}, backup_failed},
        {"a backup over the usage store, named with dots", "export_backup",
         {{"path", (data_ / "presets" / ".." / "usage.json").string()}, {"options", kOptions}}, backup_failed},
        {"a DNG over the account", "convert_to_dng",
         {{"inputPath", (root_ / "photos" / "a.nef").string()}, {"outputPath", (data_ / "account.json").string()}},
         dng_failed},
        {"a DNG into the log", "convert_to_dng",
         {{"inputPath", (root_ / "photos" / "a.nef").string()}, {"outputPath", log_.string()}}, dng_failed},
        {"DNGs into the data folder", "convert_multiple_to_dng",
         {{"inputPaths", {(root_ / "photos" / "a.nef").string()}}, {"outputDir", (data_ / "presets").string()}},
         dng_failed},
        {"DNGs into the data folder through a link", "convert_multiple_to_dng",
         {{"inputPaths", {(root_ / "photos" / "a.nef").string()}}, {"outputDir", (root_ / "photos" / "linked").string()}},
         dng_failed},
        {"a lock file in the data folder", "update_lock_file", {{"path", (data_ / "presets" / "film_y.txt").string()}},
         lock_failed},
        {"metadata into a hard link of the account", "write_metadata",
         {{"photoPaths", {(root_ / "photos" / "account.tif").string()}}, {"metadata", json::object()}},
         "Failed to execute exiftool for "},
    };
    for (const auto& c : cases) {
        auto r = bridge_->call(c.cmd, c.args);
        // An ASSERT here ends the whole test at the first command that succeeds, so the cases
        // after it don't run.
        ASSERT_FALSE(r.ok) << c.what;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the error begins with error_start.
        EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.what << ": " << r.error();
        // The prefix alone could belong to another failure of the same command. This phrase shows
        // that the path was the reason.
        EXPECT_NE(r.error().find("; nothing is written there"), std::string::npos) << c.what << ": " << r.error();
    }
    EXPECT_EQ(snapshot(), before);
    // Compares with the literal from SetUp, so it would also catch an account file already altered
    // when the first snapshot was taken.
    EXPECT_EQ(read_file(data_ / "account.json"), R"({"token":"secret"})");

    // Beside the photos, everything still writes.
    auto ok = bridge_->call("write_results", {{"results", kResults}, {"outputPath", (root_ / "photos" / "r.json").string()}});
    // The name r.json was refused in the log folder and is accepted here, so the place decides and
    // not the name.
    EXPECT_TRUE(ok.ok) << ok.error();
    // The target lies directly in root_, the parent of home_: a folder above the private ones
    // stays writable.
    auto exported = bridge_->call("export_backup", {{"path", (root_ / "films.kvfilms").string()}, {"options", kOptions}});
    EXPECT_TRUE(exported.ok) << exported.error();
    EXPECT_TRUE(bridge_->call("update_lock_file", {{"path", (root_ / "photos" / "batch.lock").string()}}).ok);
}

TEST_F(PrivatePaths, RemovalsLeaveTheAppsOwnFilesAlone) {
    // A lock's content in the data folder: not the batch's to remove.
    write_file(data_ / "old.lock", "1700000000");
    write_file(data_ / "batch.json", R"({"timestamp":"t","photos":[]})");
    const auto before = snapshot();
    // Unlike the refused writes, a refused removal still reports success, so only the snapshot
    // comparison below shows that the file was kept.
    EXPECT_TRUE(bridge_->call("remove_lock_file", {{"path", (data_ / "old.lock").string()}}).ok);
    // Loading from the data folder is allowed. It also shows that the manifest is readable, so the
    // cleanup doesn't spare it merely for being malformed.
    ASSERT_TRUE(bridge_->call("load_manifest", {{"manifestPath", (data_ / "batch.json").string()}}).ok);
    EXPECT_TRUE(bridge_->call("cleanup_manifest_artifacts", {{"manifestPath", (data_ / "batch.json").string()}}).ok);
    EXPECT_EQ(snapshot(), before);
}

// Passes a null app, so the folders have to be worked out from HOME, which the test points at a
// temporary folder.
TEST(PrivatePathFolders, NamedAndResolvedWithoutAnApp) {
    TempDir home;
    const fs::path real = fs::canonical(home.path());
    fs::create_directories(real / "elsewhere");
    fs::create_directory_symlink(real / "elsewhere", real / "Kelvra");
    const char* old = std::getenv("HOME");
    // Copied before setenv, which may invalidate the text old points to. Afterwards old is only
    // tested for null.
    const std::string saved = old ? old : "";
    ::setenv("HOME", real.c_str(), 1);
    const auto folders = commands::private_paths::folders(nullptr);
    const auto has = [&](const fs::path& p) { return std::find(folders.begin(), folders.end(), p) != folders.end(); };
    EXPECT_TRUE(has(real / "Library" / "Application Support" / "Kelvra"));
    EXPECT_TRUE(has(real / "Kelvra" / "Logs"));
    // Kelvra is a link to elsewhere, so the log folder is expected under both its given name and
    // its resolved one, though the test creates no Logs folder.
    EXPECT_TRUE(has(real / "elsewhere" / "Logs"));
    EXPECT_TRUE(has(real / ".kelvra"));
    EXPECT_TRUE(commands::private_paths::write_refusal(real / "elsewhere" / "Logs" / "x", nullptr).has_value());
    // Only Logs inside the link's target is private; a file next to it is still allowed.
    EXPECT_FALSE(commands::private_paths::write_refusal(real / "elsewhere" / "x", nullptr).has_value());
    EXPECT_FALSE(commands::private_paths::write_refusal(real / "Library" / "Application Support", nullptr).has_value());
    // The environment is shared by the whole process, so HOME is put back for later tests, and
    // unset again if it was unset. The checks above are EXPECTs, so a failed one still reaches
    // this point.
    if (old) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace

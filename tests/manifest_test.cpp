/*
 * Tests the commands that serve a batch of photos: reading its manifest, writing its results file,
 * keeping its lock file, cleaning up on cancel, and reporting on single files. The first tests
 * call the functions directly and compare whole replies, file texts and error messages. Those on
 * the BatchFiles fixture go through a command table by name, and there order matters:
 * load_manifest and update_lock_file settle which files belong to the batch, and remove_lock_file
 * and cleanup_manifest_artifacts then leave other files alone. Everything is written under a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/manifest.hpp"
#include "commands/utils.hpp"
#include "models/manifest.hpp"
#include "support/file_flags.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commands::Json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// ---- reading the manifest ------------------------------------------------------

TEST(LoadManifest, RepliesEveryKeyInTableOrder) {
    TempDir dir;
    const auto path = dir / "batch.json";
    // The keys are out of order, and "version" and the photo's "id" are unknown. The reply must
    // follow the model's own order, drop the unknown keys and write null for optional fields that
    // are absent.
    write_file(path, R"({
  "version": 3,
  "lockFile": "/x/batch.json.lock",
  "photos": [
    {"filename": "a.jpg", "path": "/x/a.jpg", "id": 7, "catalog_id": null},
    {"path": "/x/b.jpg", "capture_time": "2024-01-31T14:25:01", "catalog_id": "42"}
  ],
  "timestamp": "2024-01-31 14:25:01",
  "mode": "helper"
})");
    auto m = commands::manifest::load_manifest(path.string());
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(models::manifest::to_json(*m).dump(),
              R"({"timestamp":"2024-01-31 14:25:01","photos":[)"
              R"({"path":"/x/a.jpg","catalog_id":null,"capture_time":null,"filename":"a.jpg"},)"
              R"({"path":"/x/b.jpg","catalog_id":"42","capture_time":"2024-01-31T14:25:01","filename":null}],)"
              R"("session_id":null,"output_dir":null,"mode":"helper","lockFile":"/x/batch.json.lock"})");
}

TEST(LoadManifest, ReaderTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::string result;  // the reply's JSON, or the error text
        bool ok;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // "hello" fails at column 1 because no JSON value starts with h, while "timestamp: t" fails at
    // column 2: its t is taken as the start of true, and the i doesn't fit. A byte order mark is
    // refused like any other stray character, not skipped.
    const std::vector<Case> cases = {
        {"empty photos", R"({"timestamp":"t","photos":[]})",
         R"({"timestamp":"t","photos":[],"session_id":null,"output_dir":null,"mode":null,"lockFile":null})", true},
        {"array form, optional fields left off", R"(["t",[["/a"]],"s"])",
         R"({"timestamp":"t","photos":[{"path":"/a","catalog_id":null,"capture_time":null,"filename":null}],)"
         R"("session_id":"s","output_dir":null,"mode":null,"lockFile":null})",
         true},
        {"no timestamp", R"({"photos":[]})", "Failed to parse manifest: missing field `timestamp` at line 1 column 13",
         false},
        {"no photos", R"({"timestamp":"t"})", "Failed to parse manifest: missing field `photos` at line 1 column 17",
         false},
        {"mode twice", R"({"timestamp":"t","photos":[],"mode":"a","mode":"b"})",
         "Failed to parse manifest: duplicate field `mode` at line 1 column 46", false},
        {"catalog id as a number", R"({"timestamp":"t","photos":[{"path":"/a","catalog_id":123}]})",
         "Failed to parse manifest: invalid type: integer `123`, expected a string at line 1 column 56", false},
        {"byte order mark", bom + R"({"timestamp":"t","photos":[]})",
         "Failed to parse manifest: expected value at line 1 column 1", false},
        {"not JSON", "hello", "Failed to parse manifest: expected value at line 1 column 1", false},
        {"not JSON, a word", "timestamp: t", "Failed to parse manifest: expected ident at line 1 column 2", false},
        {"trailing characters", R"({"timestamp":"t","photos":[]} x)",
         "Failed to parse manifest: trailing characters at line 1 column 31", false},
        {"array too long", R"(["t",[],null,null,null,null,1])",
         "Failed to parse manifest: trailing characters at line 1 column 29", false},
        {"array too short", R"(["t"])",
         "Failed to parse manifest: invalid length 1, expected struct Manifest with 6 elements at line 1 column 5",
         false},
        {"photos not a list", R"({"timestamp":"t","photos":{}})",
         "Failed to parse manifest: invalid type: map, expected a sequence at line 1 column 26", false},
        {"multi-line position", "{\n  \"timestamp\": \"t\",\n  \"photos\": [\n    {\"path\": 5}\n  ]\n}",
         "Failed to parse manifest: invalid type: integer `5`, expected a string at line 4 column 14", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir / "m.json";
        // Every case overwrites the same file, so a result can't depend on its name.
        write_file(path, c.text);
        auto m = commands::manifest::load_manifest(path.string());
        if (c.ok) {
            ASSERT_TRUE(m.ok()) << c.name << ": " << m.error();
            EXPECT_EQ(models::manifest::to_json(*m).dump(), c.result) << c.name;
        } else {
            ASSERT_FALSE(m.ok()) << c.name;
            EXPECT_EQ(m.error(), c.result) << c.name;
        }
    }
}

TEST(LoadManifest, FileProblems) {
    TempDir dir;
    // \xE9 is é in Latin-1. In UTF-8 that byte opens a three-byte sequence, and the quote after it
    // can't continue one, so the file is refused before any JSON is parsed.
    write_file(dir / "latin1.json", "{\"timestamp\":\"caf\xE9\",\"photos\":[]}");
    fs::create_directories(dir / "folder.json");
    // The table only needs the paths, so the FIFO, the link and the large file can be made after
    // it. The empty path counts as not found, and the message then ends right after the colon.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(dir / "missing.json").string(), "Manifest file not found: " + (dir / "missing.json").string()},
        {"", "Manifest file not found: "},
        {(dir / "latin1.json").string(), "Failed to read manifest: stream did not contain valid UTF-8"},
        {(dir / "folder.json").string(), "Failed to read manifest: Is a directory (os error 21)"},
        // Neither a FIFO (which never answers) nor a device (which never
        // ends) is read, nor a file beyond the bound.
        {(dir / "fifo.json").string(),
         "Failed to read manifest: " + (dir / "fifo.json").string() + " is not a regular file"},
        {(dir / "zero.json").string(),
         "Failed to read manifest: " + (dir / "zero.json").string() + " is not a regular file"},
        {(dir / "huge.json").string(), "Failed to read manifest: " + (dir / "huge.json").string() +
                                           " is larger than 32 MiB"},
    };
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // The path is a link and the refusal concerns the device behind it, so the kind of file is
    // judged after following links.
    fs::create_symlink("/dev/zero", dir / "zero.json");
    write_file(dir / "huge.json", "{}");
    // One byte over the bound is the smallest size that must be refused. Growing the file by
    // resizing avoids writing out 32 MiB of text.
    fs::resize_file(dir / "huge.json", commands::manifest::kMaxManifestBytes + 1);
    for (const auto& [path, error] : cases) {
        auto m = commands::manifest::load_manifest(path);
        ASSERT_FALSE(m.ok()) << path;
        EXPECT_EQ(m.error(), error);
    }
}

// A NUL ends a path early for the system: the page would show one file
// and the back end write another. The entry is named.
TEST(LoadManifest, PathsWithANulAreRefused) {
    TempDir dir;
    // Built by count, because the literal "\0" would convert to an empty string and the cases
    // would then hold no NUL at all.
    const std::string nul = std::string(1, '\0');
    struct Case {
        Json manifest;
        std::string detail;
    };
    // Photos are numbered from 1 in the message: the bad path is the second entry, photos[1], and
    // is named as photo 2. The message shows the NUL in its escaped form, so the text after it
    // stays visible.
    const std::vector<Case> cases = {
        {{{"timestamp", "t"}, {"photos", {{{"path", "/x/a.jpg"}}, {{"path", "/x/real.jpg" + nul + "shown.jpg"}}}}},
         "the path of photo 2 holds a NUL character: \"/x/real.jpg\\u0000shown.jpg\""},
        {{{"timestamp", "t"}, {"photos", Json::array()}, {"lockFile", "/x/b.lock" + nul + "c"}},
         "lockFile holds a NUL character: \"/x/b.lock\\u0000c\""},
        {{{"timestamp", "t"}, {"photos", Json::array()}, {"output_dir", "/x" + nul}},
         "output_dir holds a NUL character: \"/x\\u0000\""},
    };
    for (const auto& c : cases) {
        write_file(dir / "m.json", c.manifest.dump());
        auto m = commands::manifest::load_manifest((dir / "m.json").string());
        ASSERT_FALSE(m.ok()) << c.detail;
        EXPECT_EQ(m.error(), "Failed to parse manifest: " + c.detail);
    }
    // Other control characters can be in a file name here, and are kept.
    write_file(dir / "m.json", Json{{"timestamp", "t"}, {"photos", {{{"path", "/x/tab\there.jpg"}}}}}.dump());
    auto ok = commands::manifest::load_manifest((dir / "m.json").string());
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->photos[0].path, "/x/tab\there.jpg");
}

// ---- the results file --------------------------------------------------------------

models::manifest::Results results_from(const Json& j) {
    auto r = util::json::from_value<models::manifest::Results>(j);
    if (!r) throw std::runtime_error(r.error());
    return *r;
}

TEST(WriteResults, ExactFileText) {
    TempDir dir;
    // The metadata keys are given as z, a, b, e and must come out sorted, at the inner level too,
    // while the record's own keys keep the model's order. "unknown" must vanish, and optional
    // fields left out must appear as null.
    const Json arg = {
        {"timestamp", "2024-01-31T14:25:01.000Z"},
        {"status", "success"},
        {"session_id", "s-1"},
        {"unknown", "dropped"},
        {"processed_photos",
         {{{"original_path", "/x/a.jpg"},
           {"status", "success"},
           {"output_path", "/x/a.jpg"},
           {"metadata", {{"z", {2, "\u00e9\"\\\n\t\x01"}}, {"a", 1}, {"b", {{"y", nullptr}, {"x", true}}}, {"e", Json::object()}}}},
          {{"original_path", "/x/b.jpg"}, {"status", "error"}, {"error", "ExifTool error for /x/b.jpg: bad"},
           {"metadata", nullptr}},
          {{"original_path", "/x/c.jpg"}, {"status", "skipped"}}}},
        {"log_file", nullptr}};
    // Neither "deep" nor "er" exists yet, so the write has to create the whole chain of folders.
    const auto path = dir / "deep" / "er" / "results.json";
    ASSERT_TRUE(commands::manifest::write_results(results_from(arg), path.string()).ok());
    EXPECT_EQ(read_file(path), R"({
  "status": "success",
  "timestamp": "2024-01-31T14:25:01.000Z",
  "session_id": "s-1",
  "processed_photos": [
    {
      "original_path": "/x/a.jpg",
      "status": "success",
      "output_path": "/x/a.jpg",
      "error": null,
      "metadata": {
        "a": 1,
        "b": {
          "x": true,
          "y": null
        },
        "e": {},
        "z": [
          2,
          "é\"\\\n\t\u0001"
        ]
      }
    },
    {
      "original_path": "/x/b.jpg",
      "status": "error",
      "output_path": null,
      "error": "ExifTool error for /x/b.jpg: bad",
      "metadata": null
    },
    {
      "original_path": "/x/c.jpg",
      "status": "skipped",
      "output_path": null,
      "error": null,
      "metadata": null
    }
  ],
  "error": null,
  "log_file": null
})");

    // A second write replaces the whole text; a missing list is written empty.
    ASSERT_TRUE(commands::manifest::write_results(
                    results_from({{"status", "cancelled"}, {"timestamp", "t"}, {"error", "User cancelled"}}), path.string())
                    .ok());
    // This text is shorter than the first, so anything left over from the earlier write would show
    // after the closing brace.
    EXPECT_EQ(read_file(path), R"({
  "status": "cancelled",
  "timestamp": "t",
  "session_id": null,
  "processed_photos": [],
  "error": "User cancelled",
  "log_file": null
})");
}

TEST(WriteResults, RecordRefusals) {
    struct Case {
        Json value;
        const char* error;
    };
    // Status names are case-sensitive, and the two sets differ: a batch can be cancelled but not
    // skipped, a photo skipped but not cancelled. In the array form, seven elements are one too
    // many for the six fields, and ["error"] stops at index 1, where the timestamp must be.
    const std::vector<Case> cases = {
        {{{"status", "Success"}, {"timestamp", "t"}},
         "unknown variant `Success`, expected one of `success`, `error`, `cancelled`"},
        {{{"status", "success"}, {"timestamp", "t"}, {"processed_photos", {{{"original_path", "/a"}, {"status", "failed"}}}}},
         "unknown variant `failed`, expected one of `success`, `error`, `skipped`"},
        {{{"status", "success"}}, "missing field `timestamp`"},
        {{{"status", "success"}, {"timestamp", 5}}, "invalid type: integer `5`, expected a string"},
        {Json::array({"success", "t", nullptr, Json::array(), nullptr, nullptr, 1}),
         "invalid length 7, expected fewer elements in array"},
        {Json::array({"error"}), "invalid length 1, expected struct Results with 6 elements"},
    };
    for (const auto& c : cases) {
        auto r = util::json::from_value<models::manifest::Results>(c.value);
        ASSERT_FALSE(r.ok()) << c.value.dump();
        EXPECT_EQ(r.error(), c.error);
    }
    // Status and timestamp are enough in the array form; the four fields after them may be left
    // off.
    EXPECT_TRUE(util::json::from_value<models::manifest::Results>(Json::array({"error", "t"})).ok());
}

TEST(WriteResults, FailuresLeaveTheOldFile) {
    TempDir dir;
    write_file(dir / "blocker", "a file where a folder should be");
    // A plain file stands where the parent folder should be, so creating the folder fails before
    // any results are written. The two error prefixes tell these stages apart.
    auto r = commands::manifest::write_results(results_from({{"status", "error"}, {"timestamp", "t"}}),
                                               (dir / "blocker" / "results.json").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to create output directory: Not a directory (os error 20)");
    // Now the parent exists but the results path is itself a folder, so the failure moves to the
    // write.
    fs::create_directories(dir / "results.json");
    r = commands::manifest::write_results(results_from({{"status", "error"}, {"timestamp", "t"}}),
                                          (dir / "results.json").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to write results: Is a directory (os error 21)");
}

// The number of photos sets the size of the file. Each entry takes well over 100 bytes once
// indented, so 5000 of them exceed 500 kB, while two stay under 1 kB.
models::manifest::Results results_of(size_t photos) {
    Json list = Json::array();
    for (size_t i = 0; i < photos; ++i)
        list.push_back({{"original_path", "/photos/roll/frame-" + std::to_string(i) + ".jpg"}, {"status", "success"}});
    return results_from({{"status", "success"}, {"timestamp", "t"}, {"processed_photos", list}});
}

// A small file system of its own for a test (tmpfs), where the machine lets
// the test mount one; removed at scope exit.
class SmallFileSystem {
public:
    // The folder is created first, since a mount needs an existing mount point. If the mount is
    // refused, as it is without the privilege, the folder stays as an ordinary one and mounted()
    // tells the test to take another way to make the write fail.
    SmallFileSystem(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        // MNT_DETACH takes the mount out of the tree at once, even if something still has a file
        // open on it. Nothing is unmounted when the mount never succeeded.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time, or while the first object was still in
    // use.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// Counts direct entries only, without going into subfolders. Names that start with a dot count as
// well, which matters because the work files are hidden.
size_t entries_in(const fs::path& dir) { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

// A write that fails part way (a full disk) leaves the earlier results as
// they were and no work file: the results go through a work file renamed
// over them, never written in place. On a small file system that fills up
// where the test may mount one, else past a file size limit.
TEST(WriteResults, AFailedWriteLeavesTheEarlierResultsWhole) {
    TempDir dir;
    const fs::path folder = dir / "out";
    // Declared after dir so that it is destroyed first: the mount must be gone before the
    // temporary folder around it is torn down.
    SmallFileSystem small(folder, "64k");
    const std::string path = (folder / "results.json").string();
    // Two photos fit both the 64k file system and the 4096-byte limit used below, so this write
    // gives the earlier results that must survive.
    ASSERT_TRUE(commands::manifest::write_results(results_of(2), path).ok());
    const std::string before = read_file(path);
    std::string want;
    if (small.mounted()) {
        auto r = commands::manifest::write_results(results_of(5000), path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Failed to write results: No space left on device (os error 28)");
    } else {
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit low = old;
        // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
        // put back without any privilege.
        low.rlim_cur = 4096;
        // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit
        // returns EFBIG, error 27, which the code under test can report.
        auto* was = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        // The limit covers the whole process, so it is in force for this one call and lifted
        // before the assertions: a failing ASSERT returns at once and would leave later tests
        // unable to write larger files.
        auto r = commands::manifest::write_results(results_of(5000), path);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, was);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Failed to write results: File too large (os error 27)");
    }
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(entries_in(folder), 1u) << "no work file is left";
}

// A link planted at the results path is replaced by the results; the file
// it leads to (someone else's) is not written.
TEST(WriteResults, APlantedLinkIsReplacedNotFollowed) {
    TempDir dir;
    write_file(dir / "victim.txt", "someone else's file");
    fs::create_symlink(dir / "victim.txt", dir / "results.json");
    ASSERT_TRUE(commands::manifest::write_results(results_of(1), (dir / "results.json").string()).ok());
    // is_symlink looks at the entry itself, not its target, so this shows that a plain file took
    // the link's place.
    EXPECT_FALSE(fs::is_symlink(dir / "results.json"));
    EXPECT_EQ(read_file(dir / "results.json").rfind("{\n  \"status\": \"success\"", 0), 0u);
    EXPECT_EQ(read_file(dir / "victim.txt"), "someone else's file");
}

TEST(WriteResults, FallbackNameBesideTheManifest) {
    // Only the last extension is dropped, so a.b.json gives a.b-results.json, and a leading dot
    // doesn't start an extension. A trailing slash is ignored. Where the path ends in no usable
    // name, as with "/" or "..", the stem becomes "manifest", and a path with no parent gets "./"
    // in front.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/tmp/x/batch.json", "/tmp/x/batch-results.json"},
        {"batch.json", "batch-results.json"},
        {"a.b.json", "a.b-results.json"},
        {"/x/batch", "/x/batch-results.json"},
        {"/x/.hidden", "/x/.hidden-results.json"},
        {"/x/batch.json/", "/x/batch-results.json"},
        {"/", "./manifest-results.json"},
        {"/x/..", "/x/manifest-results.json"},
    };
    for (const auto& [manifest, results] : cases)
        EXPECT_EQ(commands::manifest::results_path_beside(manifest), results) << manifest;
}

// ---- lock file, clean-up, file checks ---------------------------------------------------

class BatchFiles : public ::testing::Test {
protected:
    // The handle takes the address of state_, so state_ must stay declared before app_: members
    // are built in that order and destroyed in reverse.
    BatchFiles() : app_(&state_, nullptr, nullptr) {
        commands::register_utils(table_);
        commands::register_manifest(table_);
    }
    // Runs a command by its registered name with JSON arguments. All calls within one test share
    // the same handle, so a later command can depend on what an earlier one did; gtest builds a
    // new fixture for each test, so nothing carries over.
    commands::Reply call(const std::string& name, const Json& args) { return table_.call(name, args, app_); }
    TempDir dir_;
    shell::StateRegistry state_;
    shell::AppHandle app_;
    commands::CommandTable table_;
};

int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(BatchFiles, LockFileIsDigitsOnlyAndReplacedWhole) {
    const auto lock = dir_ / "a" / "b" / "batch.lock";
    auto r = call("update_lock_file", {{"path", lock.string()}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    const std::string first = read_file(lock);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos) << first;
    // The stamp is in seconds since 1970. The minute of leeway absorbs a slow machine, and the
    // digits check above comes first because stoll throws on text that isn't a number.
    EXPECT_LE(std::llabs(std::stoll(first) - now_secs()), 60);

    // It has 29 digits and a new stamp has 10, so writing over it without cutting it off would
    // leave old digits at the end. The value is also too large for 64 bits, so leftovers would
    // make stoll throw.
    write_file(lock, "12345678901234567890123456789\n");  // a stale lock, longer than a stamp
    ASSERT_TRUE(call("update_lock_file", {{"path", lock.string()}}).ok());
    const std::string second = read_file(lock);
    EXPECT_EQ(second.find_first_not_of("0123456789"), std::string::npos) << second;
    EXPECT_LE(std::llabs(std::stoll(second) - now_secs()), 60);
    // Nothing but the lock file is left in its folder.
    size_t entries = 0;
    // The lock adds 1 and any other entry adds 100, so the sum is 1 only if the lock is there and
    // alone.
    for (const auto& e : fs::directory_iterator(lock.parent_path())) entries += e.path() == lock ? 1 : 100;
    EXPECT_EQ(entries, 1u);

    ASSERT_TRUE(call("remove_lock_file", {{"path", lock.string()}}).ok());
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(call("remove_lock_file", {{"path", lock.string()}}).ok()) << "nothing there is fine";

    write_file(dir_ / "file", "x");
    r = call("update_lock_file", {{"path", (dir_ / "file" / "x.lock").string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to create lock file directory: Not a directory (os error 20)");
    // The folder isn't empty, so neither a rename over it nor a plain removal could succeed, and
    // "inside" shows that its content was kept.
    fs::create_directories(dir_ / "taken.lock" / "inside");
    r = call("update_lock_file", {{"path", (dir_ / "taken.lock").string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to update lock file: ", 0), 0u) << r.error();
    // A folder there is no lock of this batch's: left alone.
    r = call("remove_lock_file", {{"path", (dir_ / "taken.lock").string()}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.lock" / "inside"));
}

TEST_F(BatchFiles, LockFileRefusesALinkAndNeverWritesThroughOne) {
    // A link at the lock path (planted by someone else, leading to their
    // file, a missing one, or a device) is no lock: it is refused and left
    // as it is, and what it leads to is not touched.
    fs::create_directories(dir_ / "real");
    write_file(dir_ / "real" / "theirs.txt", "their file");
    fs::create_symlink(dir_ / "real" / "theirs.txt", dir_ / "batch.lock");
    // The target is relative, so it resolves from the link's own folder. Writing through this link
    // would create real/missing.lock, which is checked after the loop.
    fs::create_symlink("real/missing.lock", dir_ / "dangling.lock");
    fs::create_symlink("/dev/null", dir_ / "null.lock");
    for (const char* name : {"batch.lock", "dangling.lock", "null.lock"}) {
        const std::string path = (dir_ / name).string();
        auto r = call("update_lock_file", {{"path", path}});
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), "Failed to update lock file: " + path + " is a link, not a lock file; it was left as it is");
        // symlink_status doesn't follow the link, so this holds for the dangling one as well.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / name))) << name;
        // Release reports success although it removes nothing: a path that holds no lock of this
        // batch isn't an error.
        ASSERT_TRUE(call("remove_lock_file", {{"path", path}}).ok());
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / name))) << name;
    }
    EXPECT_EQ(read_file(dir_ / "real" / "theirs.txt"), "their file");
    EXPECT_FALSE(fs::exists(dir_ / "real" / "missing.lock"));
    // A test run as root could really replace the device, so its kind is checked too.
    EXPECT_TRUE(fs::is_character_file(fs::status("/dev/null")));

    // A FIFO or a folder at the path is refused and left as it was.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.lock").c_str(), 0600), 0);
    auto r = call("update_lock_file", {{"path", (dir_ / "fifo.lock").string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to update lock file: " + (dir_ / "fifo.lock").string() + " is not a regular file");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir_ / "fifo.lock")));
}

// A manifest's "lockFile" may name any file of the user's. The lock is
// written only where nothing is or where a lock is (a small file of decimal
// digits); anything else is refused with a clear text and left as it is,
// and neither the release nor the clean-up on cancel removes it.
TEST_F(BatchFiles, ALockFileNamingAnotherFileIsRefusedAndNeverRemoved) {
    struct Case {
        const char* name;
        std::string content;
        bool lock;
    };
    // What passes as a lock is short decimal text, with an optional minus sign and a final
    // newline; an empty file passes too. 33 digits are too long, and a number followed by other
    // text isn't a stamp. The binary case gives its length, 3, because the string would otherwise
    // end before the NUL.
    const std::vector<Case> cases = {
        {"thesis.txt", "My thesis, chapter one\n", false},
        {"stamp-and-more.lock", "1712345678 pid 42", false},
        {"digits-too-long.lock", std::string(33, '7'), false},
        {"binary.lock", std::string("17\0", 3), false},
        {"empty.lock", "", true},
        {"stamp.lock", "1712345678", true},
        {"stamp-newline.lock", "1712345678\n", true},
        {"before-1970.lock", "-86400", true},
    };
    const std::string m = (dir_ / "batch.json").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lock = (dir_ / "docs" / c.name).string();
        write_file(lock, c.content);
        write_file(m, Json{{"timestamp", "t"}, {"photos", Json::array()}, {"lockFile", lock}}.dump());
        // The manifest names the file as its lockFile, and loading it must not be enough to make
        // that file the batch's to overwrite or remove.
        ASSERT_TRUE(call("load_manifest", {{"manifestPath", m}}).ok());
        auto r = call("update_lock_file", {{"path", lock}});
        if (c.lock) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_LE(std::llabs(std::stoll(read_file(lock)) - now_secs()), 60);
            ASSERT_TRUE(call("remove_lock_file", {{"path", lock}}).ok());
            EXPECT_FALSE(fs::exists(lock));
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Failed to update lock file: " + lock +
                                 " already holds something other than a lock's time stamp; it was left as it is");
        EXPECT_EQ(read_file(lock), c.content);
        // Success with the file unchanged: the release doesn't fail on a file it declines to
        // remove.
        ASSERT_TRUE(call("remove_lock_file", {{"path", lock}}).ok());
        EXPECT_EQ(read_file(lock), c.content);
    }

    // Named "{manifest}.lock", the user's file is no companion of the
    // manifest either: the clean-up removes the manifest and leaves it.
    write_file(m + ".lock", "not a lock");
    write_file(m, Json{{"timestamp", "t"}, {"photos", Json::array()}, {"lockFile", m + ".lock"}}.dump());
    ASSERT_TRUE(call("load_manifest", {{"manifestPath", m}}).ok());
    // The refusal means that the batch has no lock at this path, so the clean-up that follows has
    // nothing of its own to remove here.
    EXPECT_FALSE(call("update_lock_file", {{"path", m + ".lock"}}).ok());
    ASSERT_TRUE(call("cleanup_manifest_artifacts", {{"manifestPath", m}}).ok());
    EXPECT_FALSE(fs::exists(m));
    EXPECT_EQ(read_file(m + ".lock"), "not a lock");
    ASSERT_TRUE(call("remove_lock_file", {{"path", m + ".lock"}}).ok());
    EXPECT_EQ(read_file(m + ".lock"), "not a lock");
}

TEST_F(BatchFiles, LockFileWriteSweepsWhatAKilledWriteLeft) {
    // Work files of a writer that is gone (a pid that can't run) go; one of
    // a live process, and another target's, stay.
    const auto lock = dir_ / "batch.lock";
    // The name is a dot, the target's name, the writer's pid, 16 hex digits and .tmp. Linux pids
    // stay below 4194304, so 999999999 can't be running, while pid 1 is there as long as the
    // system or container is.
    const std::string gone = ".batch.lock.999999999.0123456789abcdef.tmp";
    const std::string live = ".batch.lock.1.0123456789abcdef.tmp";
    const std::string other = ".other.lock.999999999.0123456789abcdef.tmp";
    for (const auto& n : {gone, live, other}) write_file(dir_ / n, "old");
    ASSERT_TRUE(call("update_lock_file", {{"path", lock.string()}}).ok());
    EXPECT_FALSE(fs::exists(dir_ / gone));
    EXPECT_TRUE(fs::exists(dir_ / live));
    EXPECT_TRUE(fs::exists(dir_ / other));
}

TEST_F(BatchFiles, CleanupRemovesTheBatchFiles) {
    struct Case {
        std::string manifest;
        std::vector<std::string> present;
        std::vector<std::string> kept;  // what must still be there afterwards
        bool manifest_gone_before_cancel = false;
    };
    const std::string d = dir_.path().string();
    // The lock and metadata names are added to the full manifest name, but the results name
    // replaces a final ".json" in exactly that case. That is why batch.JSON and batch.txt lose
    // their other companions and keep batch-results.json.
    const std::vector<Case> cases = {
        {d + "/batch.json",
         {d + "/batch.json", d + "/batch.json.lock", d + "/batch-results.json", d + "/batch.json.meta"},
         {}},
        {d + "/batch.JSON",
         {d + "/batch.JSON", d + "/batch.JSON.lock", d + "/batch-results.json", d + "/batch.JSON.meta"},
         {d + "/batch-results.json"}},
        {d + "/batch.txt", {d + "/batch.txt", d + "/batch-results.json", d + "/batch.txt.meta"}, {d + "/batch-results.json"}},
        // Gone by the time of the cancel: its companions still go.
        {d + "/gone.json", {d + "/gone.json", d + "/gone.json.lock", d + "/gone-results.json"}, {}, true},
    };
    for (const auto& c : cases) {
        for (const auto& p : c.present) write_file(p, "x " + p);
        // A neighbour with an unrelated name, which has to survive every clean-up.
        write_file(d + "/other.json", "x");
        // The batch's files are the ones its manifest was loaded beside (the
        // text "x " is no manifest: what was read counts all the same).
        EXPECT_FALSE(call("load_manifest", {{"manifestPath", c.manifest}}).ok());
        // The companions can only be found from what the load noted, since the manifest itself is
        // no longer there to look at.
        if (c.manifest_gone_before_cancel) fs::remove(c.manifest);
        auto r = call("cleanup_manifest_artifacts", {{"manifestPath", c.manifest}});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->is_null());
        for (const auto& p : c.present) {
            const bool keep = std::find(c.kept.begin(), c.kept.end(), p) != c.kept.end();
            EXPECT_EQ(fs::exists(p), keep) << c.manifest << ": " << p;
        }
        EXPECT_TRUE(fs::exists(d + "/other.json"));
        // Cases share names such as batch-results.json, so what was kept is removed before the
        // next case starts.
        for (const auto& p : c.kept) fs::remove(p);
    }
}

// Between the load and the cancel, the plug-in may put the next batch at the
// same path: its manifest, lock and metadata are not this batch's, whether
// written as new files or over the old ones. Nor is a lock written there
// after this batch's own.
TEST_F(BatchFiles, CancelLeavesTheNextBatchsFiles) {
    const std::string m = (dir_ / "batch.json").string();
    const std::string manifest = R"({"timestamp":"t1","photos":[]})";
    for (const bool in_place : {false, true}) {
        write_file(m, manifest);
        write_file(m + ".lock", "1");
        write_file(m + ".meta", "first");
        ASSERT_TRUE(call("load_manifest", {{"manifestPath", m}}).ok());
        // The lock there held "1" at load time. After this call it holds the batch's own stamp,
        // and that is the lock a later release may remove.
        ASSERT_TRUE(call("update_lock_file", {{"path", m + ".lock"}}).ok());
        const std::string next = R"({"timestamp":"t2","photos":[]})";
        if (in_place) {
            // Opening for both reading and writing doesn't truncate, so the file stays the same
            // one. The two texts differ only in t1 and t2 and have equal length, so neither
            // identity nor size gives the change away. The temporary stream closes at the end of
            // the statement, so the text is on file before the clean-up runs.
            std::ofstream(m, std::ios::in | std::ios::out | std::ios::binary) << next;
        } else {
            fs::remove(m);
            write_file(m, next);
        }
        fs::remove(m + ".lock");
        // "2" passes as a lock by its content, so digits alone aren't enough to claim the file: it
        // must also be the one this batch wrote.
        write_file(m + ".lock", "2");
        write_file(m + ".meta", "next");
        ASSERT_TRUE(call("cleanup_manifest_artifacts", {{"manifestPath", m}}).ok());
        EXPECT_EQ(read_file(m), next) << in_place;
        EXPECT_EQ(read_file(m + ".lock"), "2") << in_place;
        EXPECT_EQ(read_file(m + ".meta"), "next") << in_place;
        ASSERT_TRUE(call("remove_lock_file", {{"path", m + ".lock"}}).ok());
        EXPECT_EQ(read_file(m + ".lock"), "2") << "the lock the next batch wrote stays";
    }
    // This batch's own lock, as it wrote it, is released.
    const std::string lock = (dir_ / "own.lock").string();
    ASSERT_TRUE(call("update_lock_file", {{"path", lock}}).ok());
    ASSERT_TRUE(call("remove_lock_file", {{"path", lock}}).ok());
    EXPECT_FALSE(fs::exists(lock));
}

// Makes a file refuse removal (the immutable flag; root only); undone at
// scope exit.
class Immutable {
public:
    // The flag may fail to take, depending on the user and the file system, so a test has to ask
    // on() before it relies on the file being stuck.
    explicit Immutable(const fs::path& p) : p_(p) { set(true); }
    ~Immutable() { set(false); }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool on() const { return on_; }

private:
    void set(bool on) {
        // on_ changes only when the system call worked. The destructor therefore clears the flag
        // only if it was really set, and does nothing otherwise.
        if (on_ != on && testing_support::set_immutable(p_, on)) on_ = on;
    }
    fs::path p_;
    bool on_ = false;
};

TEST_F(BatchFiles, CleanupStopsAtTheFirstFailedRemoval) {
    const std::string m = (dir_ / "batch.json").string();
    write_file(m, "x");
    write_file(m + ".lock", "1");
    write_file(dir_ / "batch-results.json", "x");
    write_file(m + ".meta", "x");
    EXPECT_FALSE(call("load_manifest", {{"manifestPath", m}}).ok());
    // A local object, so the flag is cleared before the fixture removes its temporary folder,
    // which couldn't delete the file otherwise.
    Immutable stuck(m + ".lock");
    if (!stuck.on()) GTEST_SKIP() << "this file system or user cannot make a file immutable";
    auto r = call("cleanup_manifest_artifacts", {{"manifestPath", m}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to remove lock file: Operation not permitted (os error 1)");
    // The manifest goes first, then the lock. The lock's failure ends the clean-up, so the results
    // and metadata, which come after it, are still there.
    EXPECT_FALSE(fs::exists(m));
    EXPECT_TRUE(fs::exists(dir_ / "batch-results.json"));
    EXPECT_TRUE(fs::exists(m + ".meta"));
}

void set_mtime(const fs::path& p, int64_t secs, long nanos) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time. A failing ASSERT in here returns from this helper only, and the calling
    // test goes on.
    timespec ts[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

TEST_F(BatchFiles, FileStatsTimes) {
    const auto photo = dir_ / "scan.jpg";
    write_file(photo, "x");
    struct Case {
        int64_t secs;
        long nanos;
        const char* modified;
    };
    // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 500000000 ns is written
    // .500, 123456000 ns .123456, and 1000 ns .000001.
    const std::vector<Case> cases = {
        {1700000000, 0, "2023-11-14T22:13:20+00:00"},
        {1700000000, 500000000, "2023-11-14T22:13:20.500+00:00"},
        {1700000000, 123456000, "2023-11-14T22:13:20.123456+00:00"},
        {1700000000, 123456789, "2023-11-14T22:13:20.123456789+00:00"},
        {0, 1000, "1970-01-01T00:00:00.000001+00:00"},
    };
    struct statx sx {};
    ASSERT_EQ(::statx(AT_FDCWD, photo.c_str(), 0, STATX_BTIME, &sx), 0);
    // Not every file system records a birth time. The mask says whether the field was filled in;
    // without it the command must give the modification time as "created".
    const bool has_birth = sx.stx_mask & STATX_BTIME;
    for (const auto& c : cases) {
        set_mtime(photo, c.secs, c.nanos);
        auto r = call("get_file_stats", {{"path", photo.string()}});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)["modified"], c.modified);
        if (has_birth) {
            // Setting the modification time doesn't alter the birth time, so one value read before
            // the loop serves every case.
            EXPECT_EQ((*r)["created"], commands::utils::system_time_to_iso8601(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec).value());
        } else {
            EXPECT_EQ((*r)["created"], (*r)["modified"]);
        }
        // The reply's text must open with "created", which fixes the order of the keys.
        EXPECT_EQ(r->dump().rfind("{\"created\":", 0), 0u);
    }
    // 100 seconds before 1970. Such times are refused with an error, not written as an earlier
    // date.
    set_mtime(photo, -100, 0);
    auto r = call("get_file_stats", {{"path", photo.string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to calculate duration: second time provided was later than self");
    r = call("get_file_stats", {{"path", (dir_ / "nope.jpg").string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File does not exist: " + (dir_ / "nope.jpg").string());
}

TEST(SystemTime, TextAndRange) {
    EXPECT_EQ(commands::utils::system_time_to_iso8601(0, 0).value(), "1970-01-01T00:00:00+00:00");
    // 253402300799 is the last second of the year 9999, which still converts; INT64_MAX seconds
    // lies beyond any date the conversion can express.
    EXPECT_EQ(commands::utils::system_time_to_iso8601(253402300799, 999000000).value(),
              "9999-12-31T23:59:59.999+00:00");
    EXPECT_EQ(commands::utils::system_time_to_iso8601(INT64_MAX, 0).error(), "Failed to convert to datetime");
    EXPECT_EQ(commands::utils::system_time_to_iso8601(-1, 0).error(),
              "Failed to calculate duration: second time provided was later than self");
}

TEST_F(BatchFiles, LoadImagePath) {
    write_file(dir_ / "a.jpg", "x");
    auto r = call("load_image_path", {{"path", (dir_ / "a.jpg").string()}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (dir_ / "a.jpg").string());
    // A folder is accepted as well: the command asks only whether the path exists, not what kind
    // of file it is, and replies with the path as given.
    r = call("load_image_path", {{"path", dir_.path().string()}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, dir_.path().string());
    r = call("load_image_path", {{"path", (dir_ / "b.jpg").string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File does not exist: " + (dir_ / "b.jpg").string());
}

}  // namespace

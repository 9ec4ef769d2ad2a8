// A batch through the real kelvra-bridge: manifest in, metadata into the
// photos, results out, the lock file kept fresh and released.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <cstdlib>

#include "commands/dispatcher.hpp"
#include "shell/context.hpp"
#include "support/bridge.hpp"
#include "support/exiftool_release.hpp"
#include "support/slow_photo.hpp"
#include "support/temp_dir.hpp"
#include "util/control_text.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Bridge;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs the ExifTool on the test's own PATH, so the tags are checked by a process separate from the
// bridge. With -s3 it prints bare values: a tag that is absent gives an empty string, while a
// failed run gives a marker that no expectation matches.
std::string tag(const fs::path& photo, const std::string& name) {
    auto r = util::process::run({"exiftool", "-s3", "-" + name, photo.string()});
    if (!r || !r->success()) return "<exiftool failed>";
    std::string v = r->out;
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

// Gives each test a fresh root with a home for the bridge and a resource directory that starts out
// empty. A Bridge is a local of the test body, so it is destroyed before dir_ is.
class BatchBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests compare paths as text with what the bridge reports, so symlinks in the
        // temporary path are resolved once, here.
        root_ = fs::canonical(dir_.path());
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "resources");
    }
    // emplace leaves an existing key alone, so a test that passes its own KELVRA_RESOURCE_DIR
    // would keep it. Pointing the bridge at the test's resources lets a test plant its own
    // bin/exiftool there.
    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
        extra.emplace("KELVRA_RESOURCE_DIR", (root_ / "resources").string());
        return extra;
    }
    // The path comes from the bridge itself, so b must still be running and answering. Call this
    // before finish().
    fs::path log_file(Bridge& b) {
        auto r = b.call("get_debug_log_path");
        return r.value.get<std::string>();
    }
    TempDir dir_;
    fs::path root_;
};

TEST_F(BatchBridge, CommandsAreRegisteredWithTheirKinds) {
    // The kinds are read straight from the registration table in this process; the bridge started
    // further down is only needed for the replies.
    commands::CommandTable table;
    commands::register_all(table);
    for (const char* cmd : {"load_manifest", "write_results", "update_lock_file", "remove_lock_file",
                            "cleanup_manifest_artifacts", "get_file_stats", "load_image_path", "write_metadata",
                            "clear_kelvra_metadata"})
        EXPECT_EQ(table.runs(cmd), commands::Runs::Async) << cmd;
    for (const char* cmd : {"check_exiftool", "ensure_exiftool"}) EXPECT_EQ(table.runs(cmd), commands::Runs::Async) << cmd;

    Bridge b(root_ / "home", {}, env());
    // Each command is paired with the key it names when its arguments are empty. write_metadata
    // also takes metadata, but photoPaths is the one reported. load_manifest is absent because its
    // path is optional.
    const std::vector<std::pair<std::string, std::string>> needs_args = {
        {"write_results", "results"},         {"update_lock_file", "path"},
        {"remove_lock_file", "path"},         {"cleanup_manifest_artifacts", "manifestPath"},
        {"get_file_stats", "path"},           {"load_image_path", "path"},
        {"write_metadata", "photoPaths"},     {"clear_kelvra_metadata", "photoPaths"},
    };
    for (const auto& [cmd, key] : needs_args) {
        auto r = b.call(cmd, json::object());
        EXPECT_FALSE(r.ok) << cmd;
        // For update_lock_file this gives "invalid args `path` for command `update_lock_file`:
        // command update_lock_file missing required key path".
        EXPECT_EQ(r.error(), "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd +
                                 " missing required key " + key);
    }
    // The key the command reads is manifestPath. The snake_case spelling is ignored rather than
    // refused, so the call ends like one without arguments.
    auto r = b.call("load_manifest", {{"manifest_path", "/x.json"}});
    EXPECT_EQ(r.error(), "No manifest path provided (use --manifest or KELVRA_MANIFEST env var)")
        << "a wrong key is no path";
    for (const char* cmd : {"check_exiftool", "ensure_exiftool"}) {
        r = b.call(cmd);
        ASSERT_TRUE(r.ok) << cmd << ": " << r.error();
        // Nothing is bundled in the resource directory here, so both commands must settle on the
        // copy from PATH. The dereference requires ExifTool to be installed on the machine running
        // the tests.
        EXPECT_EQ(r.value, util::process::find_on_path("exiftool")->string());
    }
    // The complaint is about the element 1, not about the array: a sequence is accepted as a form
    // of the record, and its first element must then be a string.
    r = b.call("write_metadata", {{"photoPaths", json::array()}, {"metadata", json::array({1})}});
    EXPECT_EQ(r.error(), "invalid args `metadata` for command `write_metadata`: invalid type: integer `1`, expected "
                         "a string");
    // An empty list of photos is a success with the count 0, and the summary line is still logged,
    // as 0/0.
    r = b.call("write_metadata", {{"photoPaths", json::array()}, {"metadata", json::object()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, 0);
    const std::string log = read_file(log_file(b));
    EXPECT_NE(log.find("[INFO] Metadata write completed: 0/0 photos successful"), std::string::npos) << log;
}

TEST_F(BatchBridge, WholeBatch) {
    const fs::path batch = root_ / "batch";
    fs::create_directories(batch);
    json photos = json::array();
    // Makes scan-1.jpg to scan-3.jpg with the catalog ids 101 to 103. They carry no capture_time,
    // which the checks on the reply rely on.
    for (int i = 1; i <= 3; ++i) {
        const fs::path p = batch / ("scan-" + std::to_string(i) + ".jpg");
        auto made = util::process::run({"vips", "black", p.string(), "60", "40"});
        ASSERT_TRUE(made && made->success());
        photos.push_back({{"path", p.string()}, {"catalog_id", std::to_string(100 + i)}, {"filename", p.filename()}});
    }
    const fs::path manifest = batch / "batch.json";
    // The locks directory is not created here, so the first update_lock_file has to make it before
    // it can write the stamp.
    const fs::path lock = batch / "locks" / "batch.lock";
    write_file(manifest, json{{"timestamp", "2024-01-31T14:25:01Z"},
                              {"photos", photos},
                              {"session_id", "lr-7"},
                              {"output_dir", batch.string()},
                              {"mode", "helper"},
                              {"lockFile", lock.string()}}
                             .dump(2));

    Bridge b(root_ / "home", {"--manifest", manifest.string()}, env());
    // The path given with --manifest is also announced to the page as an event; waiting for one
    // event makes paths[0] valid.
    const auto paths = b.wait_events("manifest-path", 1);
    EXPECT_EQ(paths[0], manifest.string());
    auto m = b.call("load_manifest", json::object());  // no path: the one the app was started with
    ASSERT_TRUE(m.ok) << m.error();
    EXPECT_EQ(m.value["photos"].size(), 3u);
    EXPECT_EQ(m.value["lockFile"], lock.string());
    // A field missing from the manifest comes back as an explicit null instead of being dropped.
    EXPECT_TRUE(m.value["photos"][0]["capture_time"].is_null());

    ASSERT_TRUE(b.call("update_lock_file", {{"path", lock.string()}}).ok);
    const std::string stamp = read_file(lock);
    // npos means that no character other than a digit was found. An empty file would pass this
    // line too; std::stoll below is what needs at least one digit, as it throws on empty text.
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);

    const json record = {{"camera_make", "Olympus"},        {"camera_model", "OM-1"},
                         {"lens_name", "Zuiko 50mm f/1.8"}, {"film_manufacturer", "Ilford"},
                         {"film_name", "HP5 Plus"},         {"film_format", "35mm"},
                         {"film_iso", "400"},               {"film_stock_type", "bw"},
                         {"date_time_original", "2024:01:20 10:00:00"}};
    json processed = json::array();
    // One call per photo, so each returns 1 and the log counts every photo as 1/1, not as 1/3 to
    // 3/3.
    for (const auto& p : m.value["photos"]) {
        auto w = b.call("write_metadata", {{"photoPaths", {p["path"]}}, {"metadata", record}});
        ASSERT_TRUE(w.ok) << w.error();
        EXPECT_EQ(w.value, 1);
        processed.push_back({{"original_path", p["path"]}, {"status", "success"}, {"output_path", p["path"]},
                             {"metadata", {{"film", "HP5 Plus"}, {"camera", "Olympus OM-1"}}}});
    }
    ASSERT_TRUE(b.call("update_lock_file", {{"path", lock.string()}}).ok);
    const std::string refreshed = read_file(lock);
    EXPECT_EQ(refreshed.find_first_not_of("0123456789"), std::string::npos);
    // Not strictly greater: both refreshes may fall within the same unit of the stamp and then
    // carry equal numbers.
    EXPECT_GE(std::stoll(refreshed), std::stoll(stamp));
    // The values are kept for the check on the raw output below, which needs the exact created
    // value to build the text it looks for.
    auto stats = b.call("get_file_stats", {{"path", photos[0]["path"]}});
    ASSERT_TRUE(stats.ok) << stats.error();
    auto wr = b.call("write_results", {{"results",
                                        {{"status", "success"},
                                         {"timestamp", "2024-01-31T14:30:00.000Z"},
                                         {"session_id", "lr-7"},
                                         {"processed_photos", processed},
                                         {"error", nullptr},
                                         {"log_file", nullptr}}},
                                       {"outputPath", (batch / "results.json").string()}});
    ASSERT_TRUE(wr.ok) << wr.error();
    // The lock is released last, once the results are on disk.
    ASSERT_TRUE(b.call("remove_lock_file", {{"path", lock.string()}}).ok);
    EXPECT_FALSE(fs::exists(lock));

    for (const auto& p : photos) {
        const fs::path photo = p["path"].get<std::string>();
        EXPECT_EQ(tag(photo, "Make"), "Olympus");
        // Make and model are joined for this tag: "Olympus" and "OM-1" give "Olympus OM-1", while
        // Make holds the first part alone.
        EXPECT_EQ(tag(photo, "Model"), "Olympus OM-1");
        EXPECT_EQ(tag(photo, "LensModel"), "Zuiko 50mm f/1.8");
        EXPECT_EQ(tag(photo, "ISO"), "400");
        EXPECT_EQ(tag(photo, "DateTimeOriginal"), "2024:01:20 10:00:00");
        // The film_stock_type of the record, "bw", ends up as the only keyword.
        EXPECT_EQ(tag(photo, "Keywords"), "bw");
    }
    const std::string results = read_file(batch / "results.json");
    // rfind with position 0 can match only at the very start, so a result of 0 means that the file
    // begins with this text. It fixes the two-space indentation and puts status ahead of
    // timestamp.
    EXPECT_EQ(results.rfind("{\n  \"status\": \"success\",\n  \"timestamp\": \"2024-01-31T14:30:00.000Z\",\n", 0), 0u)
        << results;
    // Within metadata the keys are in alphabetical order, camera before film, though the record
    // above lists film first.
    EXPECT_NE(results.find("\"metadata\": {\n        \"camera\": \"Olympus OM-1\",\n        \"film\": \"HP5 Plus\"\n"),
              std::string::npos)
        << results;
    // The file ends with the closing brace, without a newline after it.
    EXPECT_EQ(results.back(), '}');

    // The replies reach the page with the record's keys in table order,
    // whatever the order in the plug-in's file (written here sorted).
    nlohmann::ordered_json want_manifest = {{"timestamp", "2024-01-31T14:25:01Z"},
                                            {"photos", nlohmann::ordered_json::array()},
                                            {"session_id", "lr-7"},
                                            {"output_dir", batch.string()},
                                            {"mode", "helper"},
                                            {"lockFile", lock.string()}};
    // capture_time takes its place between catalog_id and filename and is null, since the manifest
    // gave none.
    for (const auto& p : photos)
        want_manifest["photos"].push_back(
            {{"path", p["path"]}, {"catalog_id", p["catalog_id"]}, {"capture_time", nullptr}, {"filename", p["filename"]}});
    // The raw output is searched because parsing a reply into nlohmann::json sorts its keys, which
    // would hide the order being checked. ordered_json keeps the order of insertion, so its dump
    // can serve as the expected text.
    EXPECT_NE(b.stdout_text().find("\"ok\":true,\"value\":" + want_manifest.dump() + "}"), std::string::npos)
        << b.stdout_text();
    EXPECT_NE(b.stdout_text().find("\"value\":{\"created\":" + nlohmann::ordered_json(stats.value["created"]).dump() +
                                   ",\"modified\":"),
              std::string::npos)
        << b.stdout_text();

    const std::string log = read_file(log_file(b));
    // Each entry is looked for on its own from the start of the log, so this list does not check
    // their order. The third photo appears as 1/1 because the counter starts again with every
    // call.
    for (const std::string& want : std::vector<std::string>{"[INFO] Starting metadata write for 1 photos", "[DEBUG] Metadata: PhotoMetadata { camera_make: Some(\"Olympus\")",
          "[INFO] Using ExifTool at: ", "[DEBUG] Processing photo 1/1: " + photos[2]["path"].get<std::string>(),
          "[DEBUG] Clearing existing Software, Make, and Model tags before writing new values",
          "[DEBUG] ExifTool args: [\"-Software=Kelvra v1.0\", ", "[PERF] Photo 1 processed (",
          "[INFO] Metadata write completed: 1/1 photos successful", "[PERF] Total metadata write operation ("})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    EXPECT_EQ(b.finish(), 0);
}

TEST_F(BatchBridge, FailingPhotoGivesExifToolsText) {
    // A raw frame first (written), then a photo ExifTool cannot write.
    const fs::path dng = root_ / "frame.dng";
    // vips chooses the format from the file suffix, so the image is saved as .tif and then renamed
    // to .dng.
    auto made = util::process::run({"vips", "black", (root_ / "frame.tif").string(), "20", "20"});
    ASSERT_TRUE(made && made->success());
    fs::rename(root_ / "frame.tif", dng);
    // DNGVersion is what marks a TIFF as a DNG. The make set here is the one that must survive the
    // later write, which supplies only a model.
    made = util::process::run({"exiftool", "-overwrite_original", "-DNGVersion=1.4.0.0", "-Make=Scanner Co", dng.string()});
    ASSERT_TRUE(made && made->success());
    write_file(root_ / "notes.jpg", "plain text, not a JPEG");
    Bridge b(root_ / "home", {}, env());
    // The order of the photos matters: the good one comes first, so its write must survive the
    // failure of the second.
    auto r = b.call("write_metadata", {{"photoPaths", {dng.string(), (root_ / "notes.jpg").string()}},
                                       {"metadata", {{"camera_model", "F3"}}}});
    ASSERT_FALSE(r.ok);
    const std::string prefix = "ExifTool error for " + (root_ / "notes.jpg").string() + ": ";
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), prefix.size()) << "ExifTool's own words follow";
    // The file that could not be written keeps its bytes.
    EXPECT_EQ(read_file(root_ / "notes.jpg"), "plain text, not a JPEG");
    // The record has no camera_make, so the model is written alone, without a make in front of it.
    EXPECT_EQ(tag(dng, "Model"), "F3") << "the photo before the failing one keeps its new metadata";
    EXPECT_EQ(tag(dng, "Make"), "Scanner Co") << "a raw file keeps its camera make";

    const std::string log = read_file(log_file(b));
    size_t at = 0;
    for (const std::string& want : std::vector<std::string>{
             "[DEBUG] Processing photo 1/2: " + dng.string() + "\n",
             "[DEBUG] RAW file detected - will overwrite Make/Model directly (not clearing to avoid corruption)\n",
             "[PERF] Photo 1 processed (",
             "[DEBUG] Processing photo 2/2: " + (root_ / "notes.jpg").string() + "\n",
             "[DEBUG] Clearing existing Software, Make, and Model tags before writing new values\n",
             // ExifTool's lines, each control character written out: one entry.
             "[ERROR] " + util::escape_controls(r.error()) + "\n", "[DEBUG] ExifTool stdout: ",
             "[DEBUG] ExifTool stderr: "}) {
        // Each search starts where the last match ended, so the entries must occur in this order.
        // A text that also occurs earlier in the log cannot satisfy a later entry.
        const size_t found = log.find(want, at);
        ASSERT_NE(found, std::string::npos) << want << "\n" << log;
        at = found + want.size();
    }
    // The failure ends the command before its summary, so no line claims completion.
    EXPECT_EQ(log.find("Metadata write completed"), std::string::npos) << log;
    // Stderr is examined after the bridge has ended. It must hold the same escaped error entry as
    // the log file.
    b.finish();
    EXPECT_NE(b.stderr_text().find("[ERROR] " + util::escape_controls(r.error()) + "\n"), std::string::npos) << b.stderr_text();
}

// The ExifTool kept running for a roll goes when the app goes, also when the
// app is killed outright.
TEST_F(BatchBridge, NoExifToolOutlivesAKilledApp) {
    const fs::path photo = root_ / "scan.jpg";
    auto made = util::process::run({"vips", "black", photo.string(), "32", "32"});
    ASSERT_TRUE(made && made->success());
    Bridge b(root_ / "home", {}, env());
    // The first write is what makes the bridge start an ExifTool that stays. Without it there
    // would be no child to look for.
    auto w = b.call("write_metadata", {{"photoPaths", {photo.string()}}, {"metadata", {{"camera_make", "Canon"}}}});
    ASSERT_TRUE(w.ok) << w.error();
    // The bridge's children in ExifTool's batch mode.
    std::vector<pid_t> kept;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Only the directories in /proc with purely numeric names are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The second field of stat is the command name in parentheses, which may itself contain
        // spaces or parentheses, so parsing starts after the last one. From "123 (exiftool) S 45"
        // the text after close + 2 is "S 45": state S, parent 45. A process that has vanished
        // gives an empty line and is skipped.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != b.pid()) continue;
        // cmdline separates its arguments with NUL bytes; std::string::find searches past them.
        if (read_file(e.path() / "cmdline").find("-stay_open") != std::string::npos) kept.push_back(std::stoi(name));
    }
    // Exactly one ExifTool may be kept. Being an ASSERT, it also guards the uses of kept[0] below.
    ASSERT_EQ(kept.size(), 1u);
    // SIGKILL cannot be caught, so no cleanup code of the bridge gets to run; the child has to go
    // without its help.
    ASSERT_EQ(::kill(b.pid(), SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The entry in /proc stays until the process has ended and been reaped, which takes a moment,
    // hence the polling with a deadline.
    while (fs::exists("/proc/" + std::to_string(kept[0])) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(kept[0]))) << "ExifTool " << kept[0] << " still runs";
}

// An ExifTool in a wrapper script is a grandchild of the app, out of reach of
// the parent-death signal: when the app ends normally, its group goes too.
TEST_F(BatchBridge, NoExifToolOutlivesTheAppBehindAWrapper) {
    const fs::path photo = root_ / "scan.jpg";
    auto made = util::process::run({"vips", "black", photo.string(), "32", "32"});
    ASSERT_TRUE(made && made->success());
    const fs::path pid_file = root_ / "exiftool.pid";
    const fs::path wrapper = root_ / "resources" / "bin" / "exiftool";
    // A shell without job control gives a background command /dev/null as its stdin, so the real
    // stdin is saved as descriptor 3 and fed through cat. $! is the last process of the pipeline,
    // ExifTool itself. The final wait keeps the shell alive as its parent, which makes ExifTool a
    // grandchild of the bridge.
    write_file(wrapper, "#!/bin/sh\nexec 3<&0\ncat <&3 | /usr/bin/exiftool \"$@\" &\necho $! > '" + pid_file.string() + "'\nwait\n");
    fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    Bridge b(root_ / "home", {}, env());
    auto w = b.call("write_metadata", {{"photoPaths", {photo.string()}}, {"metadata", {{"camera_make", "Canon"}}}});
    ASSERT_TRUE(w.ok) << w.error();
    // echo ends the pid with a newline, which must not become part of the /proc path.
    const std::string pid = read_file(pid_file).substr(0, read_file(pid_file).find('\n'));
    ASSERT_FALSE(pid.empty());
    // ExifTool must still be running after the write; otherwise its absence at the end would prove
    // nothing.
    ASSERT_TRUE(fs::exists("/proc/" + pid));
    // A normal end this time, unlike the SIGKILL above: the bridge gets the chance to take down
    // the whole process group.
    EXPECT_EQ(b.finish(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists("/proc/" + pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << "ExifTool " << pid << " still runs";
}

// Ended in the middle of a photo (SIGTERM; exit_app, through which Cancel
// and "Return to Lightroom" end the app), the bridge interrupts ExifTool
// rather than killing it: the temporary copy goes and the photo is left as
// it was (or, had it just been finished, fully written).
TEST_F(BatchBridge, EndingMidPhotoLeavesNoTemporaryFile) {
    // how selects the way to end the bridge and also names the photo, so the cases do not share
    // files. status is the expected exit code: 128 + 15 = 143 for SIGTERM, 0 for exit_app.
    struct Case {
        const char* how;
        int status;
    };
    for (const Case& c : {Case{"SIGTERM", 128 + SIGTERM}, Case{"exit_app", 0}}) {
        const fs::path photo = root_ / (std::string(c.how) + ".tif");
        // The 600 pages keep ExifTool busy long enough for the bridge to be ended while the write
        // is under way.
        testing_support::write_many_page_tiff(photo, 600);
        const std::string before = read_file(photo);
        // ExifTool writes the new version to this name and renames it over the photo when done, so
        // the file exists only while a write is in progress.
        const fs::path tmp = photo.string() + "_exiftool_tmp";
        Bridge b(root_ / "home", {}, env());
        // send does not wait for the reply as call does; the test has to act while the command is
        // still running.
        b.send("write_metadata", {{"photoPaths", {photo.string()}}, {"metadata", {{"camera_make", "Canon"}}}});
        ASSERT_TRUE(testing_support::wait_for_file(tmp, std::chrono::minutes(5))) << c.how;
        if (std::string(c.how) == "SIGTERM") {
            ASSERT_EQ(::kill(b.pid(), SIGTERM), 0);
        } else {
            b.send("exit_app");
        }
        EXPECT_EQ(b.finish(), c.status) << c.how;
        EXPECT_FALSE(fs::exists(tmp)) << c.how;
        // Two outcomes are accepted: the old bytes unchanged, or a finished write that shows the
        // new make. A changed file without the tag would be a partial write.
        if (read_file(photo) != before) {
            EXPECT_EQ(tag(photo, "Make"), "Canon") << c.how;
        }
    }
}

TEST_F(BatchBridge, ExifToolThatCannotStart) {
    // A bundled copy whose interpreter is missing: found, but it never starts.
    write_file(root_ / "resources" / "bin" / "exiftool", "#!/nonexistent/perl\n");
    write_file(root_ / "a.jpg", "x");
    const std::string photo = (root_ / "a.jpg").string();
    Bridge b(root_ / "home", {}, env());
    auto w = b.call("write_metadata", {{"photoPaths", {photo}}, {"metadata", json::object()}});
    // The system reports a missing script interpreter as ENOENT, code 2, just like a missing file,
    // although the script itself is there.
    EXPECT_EQ(w.error(), "Failed to execute exiftool for " + photo + ": No such file or directory (os error 2)");
    // Here the message names no photo, unlike the one from write_metadata.
    auto c = b.call("clear_kelvra_metadata", {{"photoPaths", {photo, photo}}, {"includeIso", true}});
    EXPECT_EQ(c.error(), "Failed to execute exiftool: No such file or directory (os error 2)");
    EXPECT_EQ(read_file(root_ / "a.jpg"), "x");
    EXPECT_NE(read_file(log_file(b)).find("[ERROR] " + w.error()), std::string::npos);
}

// The lists of photos are empty, yet both commands fail: ExifTool is located before the photos are
// considered. The same empty write succeeds with 0 when a copy is found.
TEST_F(BatchBridge, ExifToolNotFound) {
    // No bundled copy, no ExifTool on PATH, and an index that does not answer.
    Bridge b(root_ / "home", {}, env({{"PATH", (root_ / "resources").string()}, {"KELVRA_CPAN_API", "https://127.0.0.1:1"}}));
    auto r = b.call("write_metadata", {{"photoPaths", json::array()}, {"metadata", json::object()}});
    ASSERT_FALSE(r.ok);
    // Only the beginning is compared; the reason after the last colon comes from the failed
    // connection and is not fixed here. write_metadata puts "ExifTool not found: " in front, while
    // clear_kelvra_metadata passes the error on as it is.
    EXPECT_EQ(r.error().rfind("ExifTool not found: error sending request for url (https://127.0.0.1:1/v1/release/"
                              "Image-ExifTool): ",
                              0),
              0u)
        << r.error();
    auto c = b.call("clear_kelvra_metadata", {{"photoPaths", json::array()}});
    ASSERT_FALSE(c.ok);
    EXPECT_EQ(c.error().rfind("error sending request for url (", 0), 0u) << "no prefix: " << c.error();
}

// The release index is a local server. The bridge reaches it through KELVRA_CPAN_API and accepts
// its certificate through KELVRA_CA_FILE, while PATH names a directory without ExifTool, so
// downloading is the only way to get one.
TEST_F(BatchBridge, ProvisioningDownloadsOnEveryCall) {
    testing_support::ReleaseIndex index(root_);
    Bridge b(root_ / "home", {},
             env({{"PATH", (root_ / "resources").string()},
                  {"KELVRA_CPAN_API", index.server().base_url()},
                  {"KELVRA_CA_FILE", index.server().ca_file().string()}}));
    // The copy is installed under the home given to the bridge, so it stays inside the test's
    // root.
    const fs::path installed = root_ / "home" / ".local" / "share" / shell::kIdentifier / "bin" / "exiftool";
    auto r = b.call("check_exiftool");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, installed.string());
    r = b.call("ensure_exiftool");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, installed.string());
    // Two calls, two downloads of the archive: the copy installed by check_exiftool does not spare
    // ensure_exiftool its own.
    EXPECT_EQ(index.server().count(testing_support::kArchivePath), 2u);

    // The freshly installed copy writes a photo, found the same way.
    auto made = util::process::run({"vips", "black", (root_ / "a.tif").string(), "20", "20"});
    ASSERT_TRUE(made && made->success());
    auto w = b.call("write_metadata", {{"photoPaths", {(root_ / "a.tif").string()}}, {"metadata", {{"film_iso", "800"}}}});
    ASSERT_TRUE(w.ok) << w.error();
    EXPECT_EQ(tag(root_ / "a.tif", "ISO"), "800");
    // write_metadata locates ExifTool the same way and so adds a third download.
    EXPECT_EQ(index.server().count(testing_support::kArchivePath), 3u);
}

// Three bridges, each with a different environment: no paths at all, a manifest only, then a
// manifest and an output path. The second removes the manifest, so the third runs with
// KELVRA_MANIFEST naming a file that is gone.
TEST_F(BatchBridge, ManifestAndResultsPathFallbacks) {
    const fs::path m = root_ / "x" / "batch.json";
    write_file(m, R"({"timestamp":"t","photos":[]})");
    const json results = {{"status", "success"}, {"timestamp", "t"}};
    {
        Bridge b(root_ / "home", {}, env());
        EXPECT_EQ(b.call("load_manifest").error(),
                  "No manifest path provided (use --manifest or KELVRA_MANIFEST env var)");
        EXPECT_EQ(b.call("write_results", {{"results", results}}).error(), "No output path provided");
        // The status is matched with regard to case, so "Success" is refused, and this happens
        // before the output file is created.
        auto bad = b.call("write_results",
                          {{"results", {{"status", "Success"}, {"timestamp", "t"}}}, {"outputPath", (root_ / "r.json").string()}});
        EXPECT_EQ(bad.error(), "invalid args `results` for command `write_results`: unknown variant `Success`, "
                               "expected one of `success`, `error`, `cancelled`");
        EXPECT_FALSE(fs::exists(root_ / "r.json"));
    }
    {
        Bridge b(root_ / "home", {}, env({{"KELVRA_MANIFEST", m.string()}}));
        // null counts as no path, so the manifest from the environment is loaded.
        auto l = b.call("load_manifest", {{"manifestPath", nullptr}});
        ASSERT_TRUE(l.ok) << l.error();
        // An empty string, unlike null, is taken as a given path and does not fall back; the
        // message therefore ends right after the colon.
        EXPECT_EQ(b.call("load_manifest", {{"manifestPath", ""}}).error(), "Manifest file not found: ");
        ASSERT_TRUE(b.call("write_results", {{"results", results}}).ok);
        // With no output path, the name is derived from the manifest: x/batch.json gives
        // x/batch-results.json beside it.
        EXPECT_TRUE(fs::exists(root_ / "x" / "batch-results.json"));
        // Only the manifest is passed, yet the results file derived from its name goes as well.
        ASSERT_TRUE(b.call("cleanup_manifest_artifacts", {{"manifestPath", m.string()}}).ok);
        EXPECT_FALSE(fs::exists(m));
        EXPECT_FALSE(fs::exists(root_ / "x" / "batch-results.json"));
    }
    {
        // Neither env-out nor deep exists beforehand; write_results has to create both.
        const fs::path out = root_ / "env-out" / "deep" / "r.json";
        Bridge b(root_ / "home", {}, env({{"KELVRA_MANIFEST", m.string()}, {"KELVRA_OUTPUT", out.string()}}));
        ASSERT_TRUE(b.call("write_results", {{"results", results}}).ok);
        EXPECT_TRUE(fs::exists(out));
        // A path in the call wins over KELVRA_OUTPUT, which in turn wins over the name derived
        // from the manifest.
        ASSERT_TRUE(b.call("write_results", {{"results", results}, {"outputPath", (root_ / "given.json").string()}}).ok);
        EXPECT_TRUE(fs::exists(root_ / "given.json"));
        // The cleanup above removed this file, so its absence shows that neither of the two writes
        // fell back to the manifest's name.
        EXPECT_FALSE(fs::exists(root_ / "x" / "batch-results.json"));
    }
}

TEST(BridgeTransport, DeeplyNestedArgumentsAreRefusedAndTheBridgeGoesOn) {
    TempDir home;
    Bridge b(home.path());
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    // The request line is put together by hand and sent raw, since this nesting is meant for the
    // bridge's parser and not for the JSON library of the test.
    b.send_raw("{\"id\":1,\"cmd\":\"load_manifest\",\"args\":{\"manifestPath\":" + deep + "}}");
    // Answered, and the next request too: the bridge is still there.
    auto v = b.call("get_app_version");
    ASSERT_TRUE(v.ok) << v.error();
    EXPECT_EQ(v.value, "0.1.0");
    bool refused = false;
    // The refusal is looked for among all the output lines, because send_raw does not return a
    // reply.
    for (const auto& l : b.lines())
        if (l.contains("ok") && l["ok"] == false && l["error"] == "request is not a JSON object: recursion limit exceeded")
            refused = true;
    EXPECT_TRUE(refused) << b.stdout_text();
    // At the limit the value reaches its command, which refuses its type.
    const std::string at_limit = std::string(127, '[') + std::string(127, ']');
    auto r = b.call("load_manifest", json{{"manifestPath", json::parse(at_limit)}});
    ASSERT_FALSE(r.ok);
    // The error now names the argument instead of the recursion limit, which shows that parsing
    // succeeded and the command's own type check refused the array.
    EXPECT_EQ(r.error().rfind("invalid args `manifestPath` for command `load_manifest`: ", 0), 0u) << r.error();
    EXPECT_EQ(b.finish(), 0);
}

}  // namespace

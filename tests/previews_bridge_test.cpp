// The preview commands through the real kelvra-bridge: "preview-ready"
// events, replies, log lines and the pruning at start-up.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "previews_fixtures.hpp"
#include "commands/previews.hpp"
#include "support/bridge.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace previews_fixtures;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::Bridge;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The protocol lines of the bridge's output, keys in the order they came.
std::vector<nlohmann::ordered_json> wire_lines(const std::string& out) {
    std::vector<nlohmann::ordered_json> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        auto j = nlohmann::ordered_json::parse(out.substr(start, end - start), nullptr, false);
        if (!j.is_discarded() && j.is_object()) lines.push_back(std::move(j));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

class PreviewsBridge : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = tmp_ / "home";
        photos_ = tmp_ / "photos";
        fs::create_directories(photos_);
        fs::create_directories(tmp_ / "resources");
    }
    // No KELVRA_SIPS: the bridge finds kelvra-sips beside itself.
    std::map<std::string, std::string> env() const {
        return {{"KELVRA_RESOURCE_DIR", (tmp_ / "resources").string()},
                {"KELVRA_CPAN_API", "http://127.0.0.1:9/"},
                {"KELVRA_SIPS", "\x01unset"}};
    }
    fs::path cache() const { return home_ / ".cache" / "com.kelvra.helper" / "previews"; }
    std::string log_text() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home_ / "Kelvra" / "Logs", ec)) all += read_file(e.path());
        return all;
    }
    // Start-up prunes on a thread of its own; its last line ends the pass.
    void wait_for_prune() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (log_text().find("Prune complete") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    TempDir tmp_;
    fs::path home_, photos_;
};

TEST_F(PreviewsBridge, BatchAnnouncesEachPhotoInOrderAndGoesOnAfterFailures) {
    write_image(photos_ / "01.jpg", 1200, 800, "jpeg");
    write_image(photos_ / "04.png", 500, 700, "png");
    write_image(tmp_ / "thumb.jpg", 320, 200, "jpeg");
    write_dng(photos_ / "05.NEF", read_file(tmp_ / "thumb.jpg"));
    write_image(tmp_ / "whole.jpg", 800, 600, "jpeg");
    const std::string whole = read_file(tmp_ / "whole.jpg");
    write_file(photos_ / "03.jpg", whole.substr(0, whole.size() / 3));
    write_file(photos_ / "06.jpg", "");
    const std::vector<std::string> paths = {(photos_ / "01.jpg").string(), (photos_ / "02.jpg").string(),
                                            (photos_ / "03.jpg").string(), (photos_ / "04.png").string(),
                                            (photos_ / "05.NEF").string(), (photos_ / "06.jpg").string()};

    Bridge b(home_, {}, env());
    auto reply = b.call("generate_previews", {{"paths", paths}, {"targetPx", 400}, {"session", "sess-7"}});
    ASSERT_TRUE(reply.ok) << reply.error();
    const auto events = b.wait_events("preview-ready", paths.size());
    ASSERT_EQ(events.size(), paths.size());

    const std::vector<bool> succeeds = {true, false, false, true, true, false};
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const json& p = events[i];
        EXPECT_EQ(p["session"], "sess-7");
        EXPECT_EQ(p["path"], paths[i]);
        EXPECT_EQ(p["done"], i + 1);
        EXPECT_EQ(p["total"], paths.size());
        if (succeeds[i]) {
            ASSERT_TRUE(p["preview_path"].is_string());
            EXPECT_TRUE(p["error"].is_null());
            EXPECT_EQ(reply.value[paths[i]], p["preview_path"]);
            EXPECT_TRUE(is_jpeg(p["preview_path"].get<std::string>()));
        } else {
            EXPECT_TRUE(p["preview_path"].is_null());
            ASSERT_TRUE(p["error"].is_string());
            EXPECT_FALSE(reply.value.contains(paths[i]));
        }
    }
    EXPECT_EQ(reply.value.size(), 3u);
    EXPECT_EQ(events[1]["error"], "File does not exist: " + paths[1]);
    EXPECT_THAT(events[2]["error"].get<std::string>(),
                StartsWith("sips: VipsJpeg: Premature end of input file; image: Failed to decode image: "));
    // The raw photo's preview is its embedded one.
    EXPECT_EQ(image_size(events[4]["preview_path"].get<std::string>()), std::make_pair(320, 200));

    // Every event goes out before the reply.
    const auto& lines = b.lines();
    size_t last_event = 0, reply_at = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].contains("event") && lines[i]["event"] == "preview-ready") last_event = i;
        if (lines[i].contains("id") && lines[i]["id"] == 1) reply_at = i;
    }
    EXPECT_LT(last_event, reply_at);
    // Nothing half-written is left in the cache.
    for (const auto& n : names_in(cache())) EXPECT_THAT(n, testing::Not(testing::EndsWith(".part")));

    const std::string log = log_text();
    EXPECT_THAT(log, HasSubstr("[INFO] [Previews] Generating 6 previews at 400px (session sess-7)\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] [Previews] Preview failed for " + paths[1] +
                               ": File does not exist: " + paths[1] + "\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] [Previews] Preview failed for " + paths[5] + ": sips: "));
    EXPECT_THAT(log, testing::ContainsRegex("\\[INFO\\] \\[Previews\\] Generated 3/6 previews in [0-9]+ ms\n"));

    // A single photo: the cached preview, then a refusal for a missing one.
    auto one = b.call("get_preview", {{"path", paths[0]}, {"targetPx", 400}});
    ASSERT_TRUE(one.ok) << one.error();
    EXPECT_EQ(one.value, reply.value[paths[0]]);
    auto missing = b.call("get_preview", {{"path", paths[1]}, {"targetPx", 400}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error(), "File does not exist: " + paths[1]);
    auto bad = b.call("get_preview", {{"path", paths[0]}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error(),
              "invalid args `targetPx` for command `get_preview`: command get_preview missing required key targetPx");

    wait_for_prune();
    auto info = b.call("get_preview_cache_info");
    ASSERT_TRUE(info.ok) << info.error();
    uint64_t bytes = 0;
    for (const auto& n : names_in(cache())) bytes += fs::file_size(cache() / n);
    EXPECT_EQ(info.value, json({{"files", 3}, {"bytes", bytes}, {"path", cache().string()}}));
    auto cleared = b.call("clear_preview_cache");
    ASSERT_TRUE(cleared.ok) << cleared.error();
    EXPECT_EQ(cleared.value, info.value);
    EXPECT_TRUE(names_in(cache()).empty());
    EXPECT_THAT(log_text(),
                HasSubstr("[INFO] [Previews] Cleared preview cache: 3 files, " + std::to_string(bytes) + " bytes\n"));
    EXPECT_EQ(b.finish(), 0);

    // On the wire the records keep their field order.
    const std::vector<std::string> event_keys = {"session", "path", "preview_path", "error", "done", "total"};
    const std::vector<std::string> info_keys = {"files", "bytes", "path"};
    size_t event_lines = 0, info_lines = 0;
    for (const auto& line : wire_lines(b.stdout_text())) {
        if (line.contains("event") && line["event"] == "preview-ready") {
            ++event_lines;
            EXPECT_EQ(keys_of(line["payload"]), event_keys) << line.dump();
        } else if (line.contains("value") && line["value"].is_object() && line["value"].contains("files")) {
            ++info_lines;
            EXPECT_EQ(keys_of(line["value"]), info_keys) << line.dump();
        }
    }
    EXPECT_EQ(event_lines, paths.size());
    EXPECT_EQ(info_lines, 2u);
}

// More preview calls than the machine has cores, each held inside the image
// tool until the test lets go: all of them render at the same time, a batch
// renders as many photos at once as it has render slots, and other commands
// still answer.
TEST_F(PreviewsBridge, SeparateCallsRenderAtOnceAndLeaveOtherCommandsFree) {
    const size_t singles = std::max(8u, std::thread::hardware_concurrency()) + 4;
    const fs::path started = tmp_ / "started";
    const fs::path go = tmp_ / "go";
    fs::create_directories(started);
    const fs::path stub = tmp_ / "sips-held";
    // $9 is the photo in the conversion form; give up after 300 s so a fault
    // cannot hang the suite.
    write_script(stub, "touch '" + started.string() + "'/\"$(basename \"$9\")\"\ni=0\nwhile [ ! -e '" + go.string() +
                           "' ] && [ $i -lt 15000 ]; do sleep 0.02; i=$((i+1)); done\nexec '" + KELVRA_SIPS_PATH +
                           "' \"$@\"\n");
    std::vector<std::string> single_paths, batch_paths;
    for (size_t i = 0; i < singles; ++i) {
        single_paths.push_back((photos_ / fmt::format("single-{:02}.jpg", i)).string());
        write_image(single_paths.back(), 64, 48, "jpeg");
    }
    for (int i = 0; i < 3; ++i) {
        batch_paths.push_back((photos_ / fmt::format("batch-{}.jpg", i)).string());
        write_image(batch_paths.back(), 64, 48, "jpeg");
    }

    auto e = env();
    e["KELVRA_SIPS"] = stub.string();
    Bridge b(home_, {}, e);
    const long batch = b.send("generate_previews", {{"paths", batch_paths}, {"targetPx", 32}, {"session", "held"}});
    std::vector<long> ids;
    for (const auto& p : single_paths) ids.push_back(b.send("get_preview", {{"path", p}, {"targetPx", 32}}));

    // Every single call and the batch's first photos are inside the tool at once.
    const size_t batch_at_once = std::min<size_t>(3, commands::previews::render_parallelism());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (names_in(started).size() < singles + batch_at_once && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no more than that
    const auto inside = names_in(started);
    EXPECT_EQ(inside.size(), singles + batch_at_once);
    for (size_t i = 0; i < batch_at_once; ++i)
        EXPECT_TRUE(std::count(inside.begin(), inside.end(), fmt::format("batch-{}.jpg", i))) << i;
    // An unrelated command is served while all of them wait.
    const long stats = b.send("get_file_stats", {{"path", single_paths[0]}});
    auto stats_reply = b.wait_reply(stats, std::chrono::seconds(60));
    EXPECT_TRUE(stats_reply.ok) << stats_reply.error();
    EXPECT_TRUE(b.events().empty());

    write_file(go, "");
    for (size_t i = 0; i < ids.size(); ++i) {
        auto r = b.wait_reply(ids[i]);
        ASSERT_TRUE(r.ok) << r.error();
        EXPECT_EQ(image_size(r.value.get<std::string>()), std::make_pair(32, 24));
    }
    auto batch_reply = b.wait_reply(batch);
    ASSERT_TRUE(batch_reply.ok) << batch_reply.error();
    EXPECT_EQ(batch_reply.value.size(), 3u);
    const auto events = b.wait_events("preview-ready", 3);
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i]["path"], batch_paths[i]);
        EXPECT_EQ(events[i]["done"], i + 1);
    }
    EXPECT_EQ(b.finish(), 0);
}

// The first photo of a batch is held in the image tool while the others
// finish: no event goes out before it is done, and then all go out in
// request order.
TEST_F(PreviewsBridge, BatchRendersInParallelAndAnnouncesInRequestOrder) {
    if (commands::previews::render_parallelism() < 2) GTEST_SKIP() << "one render slot on this machine";
    const fs::path finished = tmp_ / "finished";
    const fs::path go = tmp_ / "go";
    fs::create_directories(finished);
    const fs::path stub = tmp_ / "sips-first-held";
    write_script(stub, "name=\"$(basename \"$9\")\"\ni=0\nif [ \"$name\" = batch-0.jpg ]; then\n  while [ ! -e '" +
                           go.string() + "' ] && [ $i -lt 15000 ]; do sleep 0.02; i=$((i+1)); done\nfi\n'" +
                           KELVRA_SIPS_PATH + "' \"$@\" || exit 1\ntouch '" + finished.string() + "'/\"$name\"\n");
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back((photos_ / fmt::format("batch-{}.jpg", i)).string());
        write_image(paths.back(), 64, 48, "jpeg");
    }
    paths.push_back((photos_ / "missing.jpg").string());

    auto e = env();
    e["KELVRA_SIPS"] = stub.string();
    Bridge b(home_, {}, e);
    const long id = b.send("generate_previews", {{"paths", paths}, {"targetPx", 32}, {"session", "order"}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (names_in(finished).size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(names_in(finished).size(), 4u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& ev : b.events()) EXPECT_NE(ev["event"], "preview-ready") << ev.dump();

    write_file(go, "");
    auto reply = b.wait_reply(id);
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value.size(), 5u);
    const auto events = b.wait_events("preview-ready", paths.size());
    ASSERT_EQ(events.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(events[i]["path"], paths[i]);
        EXPECT_EQ(events[i]["done"], i + 1);
        EXPECT_EQ(events[i]["total"], paths.size());
        EXPECT_EQ(events[i]["preview_path"].is_null(), i == 5) << events[i].dump();
    }
    EXPECT_EQ(events[5]["error"], "File does not exist: " + paths[5]);
    EXPECT_EQ(b.finish(), 0);
}

// The image tool of a render in progress ends with the app, also when the
// app is killed outright.
TEST_F(PreviewsBridge, AKilledAppTakesItsImageToolWithIt) {
    const fs::path pid_file = tmp_ / "sips.pid";
    const fs::path stub = tmp_ / "sips-stuck";
    write_script(stub, "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
    const std::string photo = (photos_ / "frame.jpg").string();
    write_image(photo, 64, 48, "jpeg");
    auto e = env();
    e["KELVRA_SIPS"] = stub.string();
    Bridge b(home_, {}, e);
    b.send("get_preview", {{"path", photo}, {"targetPx", 32}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(fs::exists(pid_file) && fs::file_size(pid_file) > 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string pid = read_file(pid_file).substr(0, read_file(pid_file).find('\n'));
    ASSERT_FALSE(pid.empty());
    ASSERT_TRUE(fs::exists("/proc/" + pid));
    ASSERT_EQ(::kill(b.pid(), SIGKILL), 0);
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists("/proc/" + pid) && std::chrono::steady_clock::now() < gone_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << "the image tool " << pid << " still runs";
}

// A valid PNG of 300,000 x 300,000 pixels (10.9 MB) is refused from its
// header, by the image tool and by the image library alike, in moments:
// neither decodes it (that took 189 s and 582 s in the app, 800 MB), and the
// photos beside it in the batch get their previews.
TEST_F(PreviewsBridge, AHugeImageIsRefusedFromItsHeaderAndTheOthersRender) {
    const fs::path huge = photos_ / "scan-0417.png";
    write_black_png(huge, 300000, 300000);
    ASSERT_EQ(fs::file_size(huge), 10959651u);
    write_image(photos_ / "frame-01.jpg", 320, 200, "jpeg");
    write_image(photos_ / "frame-02.png", 200, 320, "png");
    const std::vector<std::string> paths = {(photos_ / "frame-01.jpg").string(), huge.string(),
                                            (photos_ / "frame-02.png").string()};
    Bridge b(home_, {}, env());
    // The bound of a hang: the decode it stands for takes minutes.
    auto reply = b.call("generate_previews", {{"paths", paths}, {"targetPx", 160}, {"session", "huge"}},
                        std::chrono::seconds(90));
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value.size(), 2u);
    const auto events = b.wait_events("preview-ready", 3);
    const std::string too_big =
        "the image is 300000 x 300000 pixels, larger than previews are made from (1073741824 pixels at most, "
        "131072 on a side)";
    EXPECT_EQ(events[1]["error"], "sips: " + too_big + "; image: Failed to decode image: " + too_big);
    EXPECT_EQ(image_size(events[0]["preview_path"].get<std::string>()), std::make_pair(160, 100));
    EXPECT_EQ(image_size(events[2]["preview_path"].get<std::string>()), std::make_pair(100, 160));
    EXPECT_EQ(b.finish(), 0);
}

// What the image tool did not finish within its time is not decoded in the
// app after it, where nothing could stop the decode.
TEST_F(PreviewsBridge, APhotoTheImageToolRanOutOfTimeOnIsNotDecodedInTheApp) {
    write_image(photos_ / "frame.jpg", 64, 48, "jpeg");
    const fs::path stub = tmp_ / "sips-stalls";
    write_script(stub, "exec sleep 600\n");
    auto e = env();
    e["KELVRA_SIPS"] = stub.string();
    e["KELVRA_TOOL_TIMEOUT_MS"] = "3000";
    Bridge b(home_, {}, e);
    auto r = b.call("get_preview", {{"path", (photos_ / "frame.jpg").string()}, {"targetPx", 32}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(),
              "sips: sips did not finish within 3 s and was stopped; "
              "image: Not tried: the image tool ran out of time on this photo");
    EXPECT_TRUE(names_in(cache()).empty());
    EXPECT_EQ(b.finish(), 0);
}

// A FIFO in a photo's place, from the start, is refused at once with a text
// that says so; the photos beside it render.
TEST_F(PreviewsBridge, AFifoForAPhotoIsRefusedAtOnce) {
    const fs::path fifo = photos_ / "frame-02.dng";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    write_image(photos_ / "frame-01.jpg", 64, 48, "jpeg");
    Bridge b(home_, {}, env());
    auto one = b.call("get_preview", {{"path", fifo.string()}, {"targetPx", 32}}, std::chrono::seconds(60));
    ASSERT_FALSE(one.ok);
    EXPECT_EQ(one.error(), "Not a regular file: " + fifo.string());
    const std::vector<std::string> paths = {(photos_ / "frame-01.jpg").string(), fifo.string()};
    auto reply = b.call("generate_previews", {{"paths", paths}, {"targetPx", 32}, {"session", "fifo"}},
                        std::chrono::seconds(60));
    ASSERT_TRUE(reply.ok) << reply.error();
    const auto events = b.wait_events("preview-ready", 2);
    EXPECT_TRUE(events[0]["preview_path"].is_string());
    EXPECT_EQ(events[1]["error"], "Not a regular file: " + fifo.string());
    EXPECT_EQ(b.finish(), 0);
}

// A photo swapped for a FIFO once its preview has begun: every way reads the
// photo as the app opened it, or refuses what now has its name, and none
// waits on the FIFO. For a scan the image tool (which finds a FIFO under the
// name and says so) makes way for the image library; for a raw photo
// ExifTool still reads its embedded preview.
TEST_F(PreviewsBridge, APhotoSwappedForAFifoMidwayWaitsOnNothing) {
    const fs::path scan = photos_ / "scan.jpg";
    write_image(scan, 320, 200, "jpeg");
    const fs::path raw = photos_ / "frame.dng";
    write_image(tmp_ / "thumb.jpg", 160, 100, "jpeg");
    write_dng(raw, read_file(tmp_ / "thumb.jpg"));
    auto swap = [&](const fs::path& photo) {
        const fs::path fifo = tmp_ / (photo.filename().string() + ".fifo");
        return "[ -e '" + fifo.string() + ".done' ] || { mkfifo '" + fifo.string() + "' && mv '" + fifo.string() +
               "' '" + photo.string() + "' && touch '" + fifo.string() + ".done'; }\n";
    };
    // The image tool swaps the scan, then is itself given the name.
    const fs::path sips_err = tmp_ / "sips-err.txt";
    const fs::path stub = tmp_ / "sips-swaps";
    write_script(stub, swap(scan) + "'" + KELVRA_SIPS_PATH + "' \"$@\" 2> '" + sips_err.string() + "'\n");
    // ExifTool swaps the raw photo as it is asked for the first tag.
    fs::create_directories(tmp_ / "resources" / "bin");
    write_script(tmp_ / "resources" / "bin" / "exiftool",
                 "while IFS= read -r line; do\n  case \"$line\" in -PreviewImage) " + swap(raw) +
                     ";; esac\n  printf '%s\\n' \"$line\"\ndone | /usr/bin/exiftool \"$@\"\n");
    auto e = env();
    e["KELVRA_SIPS"] = stub.string();
    // A tool that waits on the FIFO all the same is stopped soon.
    e["KELVRA_TOOL_TIMEOUT_MS"] = "5000";
    Bridge b(home_, {}, e);

    // A way stopped at its time limit would fail the scan (nothing is tried
    // after it) and would not give the raw photo's own embedded preview.
    auto a = b.call("get_preview", {{"path", scan.string()}, {"targetPx", 160}}, std::chrono::seconds(60));
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(image_size(a.value.get<std::string>()), std::make_pair(160, 100));
    EXPECT_THAT(read_file(sips_err), HasSubstr("not a regular file"));
    struct stat now {};
    ASSERT_EQ(::stat(scan.c_str(), &now), 0);
    EXPECT_TRUE(S_ISFIFO(now.st_mode)) << "the scan was swapped";

    auto r = b.call("get_preview", {{"path", raw.string()}, {"targetPx", 800}}, std::chrono::seconds(60));
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(read_file(r.value.get<std::string>()), read_file(tmp_ / "thumb.jpg"));
    ASSERT_EQ(::stat(raw.c_str(), &now), 0);
    EXPECT_TRUE(S_ISFIFO(now.st_mode)) << "the raw photo was swapped";
    EXPECT_EQ(b.finish(), 0);
}

TEST_F(PreviewsBridge, EmptyBatchEmitsNothing) {
    Bridge b(home_, {}, env());
    auto reply = b.call("generate_previews", {{"paths", json::array()}, {"targetPx", 800}, {"session", "s"}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value, json::object());
    EXPECT_EQ(b.finish(), 0);
    for (const auto& e : b.events()) EXPECT_NE(e["event"], "preview-ready");
    EXPECT_THAT(log_text(), testing::ContainsRegex("\\[Previews\\] Generated 0/0 previews in [0-9]+ ms\n"));
}

TEST_F(PreviewsBridge, StartUpPrunesTheCache) {
    const fs::path base = home_ / ".cache" / "com.kelvra.helper";
    fs::create_directories(base / "thumbnails" / "x");
    write_file(base / "thumbnails" / "x" / "t.jpg", "t");
    fs::create_directories(cache());
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    write_file(cache() / "old_800.jpg", "old");
    set_mtime(cache() / "old_800.jpg", now - 40 * 86400);
    write_file(cache() / "left_800.jpg.part", "part");
    write_file(cache() / "new_800.jpg", "fresh");

    Bridge b(home_, {}, env());
    wait_for_prune();
    EXPECT_EQ(b.finish(), 0);
    EXPECT_EQ(names_in(cache()), std::vector<std::string>{"new_800.jpg"});
    EXPECT_FALSE(fs::exists(base / "thumbnails"));
    const std::string log = log_text();
    EXPECT_THAT(log, HasSubstr("[INFO] [Previews] Removed legacy cache: " + (base / "thumbnails").string() + "\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] [Previews] Prune complete: removed 2 stale, 0 over-size; cache now 5 bytes\n"));
}

}  // namespace

// Where commands run, through the real bridge: nothing the page asks for
// waits behind a backup, a download or another lane's disk work, the calls
// of one lane keep their order, and what was sent before exit_app is done
// before the app ends. A step is held in the middle of its work by the open
// gate (tests/preload/open_gate.c), so no test waits on a clock.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/bridge.hpp"
#include "support/fake_service.hpp"
#include "support/slow_photo.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Bridge;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A bound on a hang: far more than any of these calls takes on a busy machine.
constexpr auto kBound = std::chrono::seconds(60);

fs::path data_of(const fs::path& home) { return home / "Library" / "Application Support" / "Kelvra"; }

// The gate on one file of the bridge's, shut once armed; opened again when
// the test lets go of it, whatever happened before.
class OpenGate {
public:
    explicit OpenGate(fs::path file) : file_(std::move(file)) {}
    ~OpenGate() { release(); }
    std::map<std::string, std::string> env() const {
        return {{"LD_PRELOAD", KELVRA_OPEN_GATE_PATH}, {"KELVRA_TEST_OPEN_GATE", file_.string()}};
    }
    void arm() const { write_file(mark("armed"), ""); }
    bool wait_held() const { return testing_support::wait_for_file(mark("held"), kBound); }
    void release() const {
        std::error_code ec;
        if (fs::exists(mark("held"), ec)) write_file(mark("go"), "");
    }

private:
    fs::path mark(const char* what) const { return file_.string() + "." + what; }
    fs::path file_;
};

// The reply to `id`, or nothing when none came within the bound.
std::optional<testing_support::Reply> reply_within(Bridge& b, long id, std::chrono::seconds bound = kBound) {
    try {
        return b.wait_reply(id, bound);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The position of the reply to `id` among the protocol lines.
size_t line_of(const Bridge& b, long id) {
    const auto& lines = b.lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].contains("id") && lines[i]["id"] == id) return i;
    return lines.size();
}

std::string film_file(int i) {
    return fmt::format(
        "Preset Name: Kodak Portra {0}\nManufacturer: Kodak\nFilm Name: Portra {0}\nFormat: 35mm\nISO: 400\n"
        "Created: 2024-01-01 10:00:00\nModified: 2024-02-01 10:00:00\n",
        i);
}

json new_film(const std::string& name) {
    return json{{"id", ""},          {"name", name}, {"manufacturer", "Ilford"}, {"film_name", name},
                {"iso", "125"},       {"format", "120"}, {"created", "2001-01-01T00:00:00Z"},
                {"modified", "2001-01-01T00:00:00Z"}};
}

// An export holds the storage lock for its whole step. While it is held in
// the middle (reading a preset file), the commands that only name a file in
// the data folder, the changes of the stores that are locked apart (usage,
// update preferences), those of the other lanes and the lock-free ones answer;
// the preset commands wait for the catalogue and then keep their order: the
// save first, and the load after it lists what was saved.
TEST(CommandThreads, CommandsSentDuringAnExportAreNotHeldBehindIt) {
    TempDir home;
    const fs::path presets = data_of(home.path()) / "presets";
    fs::create_directories(presets);
    for (int i = 0; i < 50; ++i) write_file(presets / fmt::format("film_Kodak_Portra_{}.txt", i), film_file(i));
    OpenGate gate(presets / "film_Kodak_Portra_25.txt");
    Bridge b(home.path(), {}, gate.env());
    ASSERT_TRUE(b.call("get_app_version").ok);  // start-up is done

    gate.arm();
    const long exported = b.send(
        "export_backup", {{"path", (home.path() / "backup.zip").string()},
                          {"options", {{"kind", "all"}, {"include_cameras", true}, {"include_films", true},
                                       {"include_lenses", true}, {"include_config", true}}}});
    ASSERT_TRUE(gate.wait_held()) << "the export never read the gated preset";

    const std::vector<std::pair<std::string, json>> answered_meanwhile = {
        {"get_usage_store", json::object()},
        {"get_update_prefs", json::object()},
        {"get_sync_status", json::object()},
        {"get_account_session", json::object()},
        {"get_preview_cache_info", json::object()},
        {"debug_log", {{"message", "during the export"}}},
        {"is_debug_enabled", json::object()},
        {"get_app_version", json::object()},
    };
    for (const auto& [cmd, args] : answered_meanwhile) {
        auto r = reply_within(b, b.send(cmd, args));
        ASSERT_TRUE(r) << cmd << " waited behind the export";
        EXPECT_TRUE(r->ok) << cmd << ": " << r->error();
    }
    // A change of the usage store or of the update preferences takes its
    // own store's lock, which the backup does not hold: a pin is answered
    // while the export is still held.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"set_preset_pinned", {{"kind", "film"}, {"key", "kodak|portra 1|400|35mm"}, {"pinned", true}}},
             {"record_preset_usage", {{"record", {{"camera_key", "nikon|f3"}, {"film_key", nullptr}, {"lens_keys", json::array()}}}}},
             {"set_update_channel", {{"channel", "stable"}}},
         }) {
        auto r = reply_within(b, b.send(cmd, args));
        ASSERT_TRUE(r) << cmd << " waited behind the export";
        EXPECT_TRUE(r->ok) << cmd << ": " << r->error();
    }
    const long saved = b.send("save_film_preset", {{"preset", new_film("Late FP4")}});
    const long loaded = b.send("load_film_presets");
    const long version = b.send("get_app_version");
    ASSERT_TRUE(reply_within(b, version)) << "a call behind the preset commands waited with them";

    gate.release();
    auto e = reply_within(b, exported);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->ok) << e->error();
    EXPECT_EQ(e->value["films"], 50);
    auto s = reply_within(b, saved);
    auto l = reply_within(b, loaded);
    ASSERT_TRUE(s && l);
    ASSERT_TRUE(s->ok) << s->error();
    ASSERT_TRUE(l->ok) << l->error();
    EXPECT_LT(line_of(b, saved), line_of(b, loaded));
    EXPECT_EQ(l->value.size(), 51u);
    bool listed = false;
    for (const auto& p : l->value) listed = listed || p["id"] == s->value["id"];
    EXPECT_TRUE(listed) << "the load after the save lists the saved preset";
    EXPECT_NE(read_file(data_of(home.path()) / "usage.json").find("kodak|portra 1|400|35mm"), std::string::npos);
    EXPECT_EQ(b.finish(), 0);
}

// exit_app is answered at once, but the app ends only once the commands sent
// before it are done: the usage of a finished batch, recorded without waiting
// just before the page asks to end, is kept.
TEST(CommandThreads, ExitWaitsForTheCommandsSentBeforeIt) {
    TempDir home;
    const fs::path usage = data_of(home.path()) / "usage.json";
    fs::create_directories(usage.parent_path());
    write_file(usage, R"({"version":1,"pinned":{},"usage":{},"camera_lens":{}})");
    OpenGate gate(usage);
    Bridge b(home.path(), {}, gate.env());
    ASSERT_TRUE(b.call("get_app_version").ok);

    gate.arm();
    const long recorded = b.send(
        "record_preset_usage",
        {{"record", {{"camera_key", "nikon|f3|35mm"}, {"film_key", "kodak|portra 400|400|35mm"}, {"lens_keys", json::array()}}}});
    ASSERT_TRUE(gate.wait_held());
    auto exited = reply_within(b, b.send("exit_app"));
    ASSERT_TRUE(exited) << "exit_app waited behind the usage record";
    EXPECT_TRUE(exited->ok);
    int status = 0;
    EXPECT_EQ(::waitpid(b.pid(), &status, WNOHANG), 0) << "the bridge ended before the usage was recorded";

    gate.release();
    EXPECT_EQ(b.finish(), 0);
    auto r = reply_within(b, recorded, std::chrono::seconds(1));
    ASSERT_TRUE(r) << "the usage record was not answered before the end";
    EXPECT_TRUE(r->ok) << r->error();
    EXPECT_NE(read_file(usage).find("kodak|portra 400|400|35mm"), std::string::npos) << read_file(usage);
}

// With no ExifTool in the resources or on PATH, check_exiftool looks for a
// copy to download. A release service that takes the connection and never
// answers holds neither the calls behind it nor the lookup for ever: the
// lookup ends within the download's low-speed bound with a text that says
// what happened.
TEST(CommandThreads, AnExifToolLookupHoldsUpNothingAndEndsWithinItsBounds) {
    TempDir home;
    testing_support::FakeService service;
    testing_support::CannedReply never;
    never.held = true;
    service.set_reply("/v1/release/Image-ExifTool", never);
    fs::create_directories(home.path() / "empty-path");
    fs::create_directories(home.path() / "resources");
    Bridge b(home.path(), {},
             {{"PATH", (home.path() / "empty-path").string()},
              {"KELVRA_RESOURCE_DIR", (home.path() / "resources").string()},
              {"KELVRA_CPAN_API", service.base()},
              {"KELVRA_LOW_SPEED_TIME_S", "2"}});
    for (const char* cmd : {"check_exiftool", "ensure_exiftool"}) {
        SCOPED_TRACE(cmd);
        const long looked = b.send(cmd);
        ASSERT_TRUE(service.wait_for_requests("/v1/release/Image-ExifTool", 1));
        const long version = b.send("get_app_version");
        auto v = reply_within(b, version);
        ASSERT_TRUE(v) << "get_app_version waited behind " << cmd;
        EXPECT_EQ(v->value, "0.1.0");
        auto r = reply_within(b, looked);
        ASSERT_TRUE(r) << cmd << " did not end within its bounds";
        EXPECT_LT(line_of(b, version), line_of(b, looked));
        ASSERT_FALSE(r->ok);
        EXPECT_EQ(r->error(), "error sending request for url (" + service.base() +
                                  "/v1/release/Image-ExifTool): no answer came for 2 s");
        service.clear_log();
    }
    EXPECT_EQ(b.finish(), 0);
}

}  // namespace

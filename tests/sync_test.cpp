// Preset keys, sync documents and the sync protocol end to end against the
// stand-in service.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "commands/sync.hpp"
#include "support/bridge.hpp"
#include "support/fake_service.hpp"
#include "support/long_names.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::CannedReply;
using testing_support::FakeService;
using testing_support::LocalApp;
using testing_support::read_file;
using testing_support::write_file;
namespace sync = commands::sync;

json value_of(const commands::Reply& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? json(r.value()) : json();
}

TEST(SyncKeys, NormTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Portra\t 400 ", "portra 400"}, {"ILFORD  HP5", "ilford hp5"}, {"ÉKTAR", "éktar"},
        {"\u00a0Velvia\u3000\u2028 50\u0085", "velvia 50"}, {"ΟΔΟΣ", "οδος"}, {"", ""}, {" \t\n", ""},
        {"İ", "i\u0307"},  // full mapping: one character becomes two
        // Typed with combining accents (NFD): left as typed, not composed.
        {"E\u0301KTAR", "e\u0301ktar"}, {"Cafe\u0301  400", "cafe\u0301 400"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(sync::norm(in), want) << in;
}

TEST(SyncDocuments, WrapHashUnwrapHydrate) {
    EXPECT_EQ(sync::wrap_file("{\"a\": \"/é\"}\n\t\x01\x7f"), "{\"content\":\"{\\\"a\\\": \\\"/é\\\"}\\n\\t\\u0001\x7f\"}");
    EXPECT_EQ(sync::hash_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sync::unwrap_file(sync::wrap_file("x\ny")), "x\ny");
    for (const char* bad : {"5", "{\"content\":5}", "{}", "nope", "[\"content\"]"})
        EXPECT_FALSE(sync::unwrap_file(bad)) << bad;
    auto h = sync::hydrate(R"({"name":"x","created":"keep"})");
    ASSERT_TRUE(h.ok());
    EXPECT_EQ((*h)["id"], "");
    EXPECT_EQ((*h)["created"], "keep");
    EXPECT_TRUE((*h)["modified"].is_string());
    auto bad = sync::hydrate("{oops");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("bad document: ", 0), 0u);
    EXPECT_EQ(sync::strip_local_fields(json{{"id", 1}, {"created", 2}, {"modified", 3}, {"focal_length_35mm", 4}, {"name", 5}}),
              json({{"name", 5}}));
    EXPECT_EQ(sync::strip_local_fields(json(3)), json(3));
}

models::film::FilmPreset film(const std::string& manufacturer, const std::string& name, const std::string& iso,
                              const std::string& format) {
    models::film::FilmPreset p;
    p.manufacturer = manufacturer;
    p.film_name = name;
    p.iso = iso;
    p.format = format;
    p.name = manufacturer + " " + name;
    return p;
}

TEST(SyncKeys, PresetKeyTable) {
    models::camera::CameraPreset c;
    c.manufacturer = "Nikon";
    c.model = "FM2";
    EXPECT_EQ(sync::camera_key(c), "nikon|fm2|");
    c.serial = " 12 345 ";
    EXPECT_EQ(sync::camera_key(c), "nikon|fm2|12 345");
    c.manufacturer = " ";
    c.model = "";
    EXPECT_EQ(sync::camera_key(c), "");

    EXPECT_EQ(sync::film_key(film("Kodak", "Portra  400", "400", "35mm")), "kodak|portra 400|400|35mm");
    EXPECT_EQ(sync::film_key(film(" ", "", "400", "35mm")), "");
    EXPECT_NE(sync::film_key(film("Kodak", "Portra", "400", "35mm")), sync::film_key(film("Kodak", "Portra", "ISO 400", "35mm")));

    models::lens::LensPreset l;
    l.lens_name = "Nikkor 50mm f/1.4";
    l.focal_min = "50";
    l.focal_max = "50";
    l.aperture_max = "1.4";
    EXPECT_EQ(sync::lens_key(l), "nikkor 50mm f/1.4|50||1.4");
    l.focal_max.reset();
    EXPECT_EQ(sync::lens_key(l), "nikkor 50mm f/1.4|50||1.4");
    l.focal_max = "50 ";
    EXPECT_EQ(sync::lens_key(l), "nikkor 50mm f/1.4|50||1.4");
    models::lens::LensPreset m;
    m.lens_name = "  ";
    m.manufacturer = "Canon";
    m.focal_min = "35";
    m.aperture_max = "2";
    EXPECT_EQ(sync::lens_key(m), "canon|35||2");
    models::lens::LensPreset n;
    n.focal_min = " ";
    n.aperture_max = "2";
    EXPECT_EQ(sync::lens_key(n), "");
    n.focal_min = "28";
    EXPECT_EQ(sync::lens_key(n), "|28||2");
}

class SyncTest : public ::testing::Test {
protected:
    SyncTest() : app_(svc_.base()) { svc_.add_account("ada@example.com", "pw"); }
    void login(LocalApp& app) {
        EXPECT_EQ(value_of(app.call("account_login", {{"email", "ada@example.com"}, {"password", "pw"}}))["status"], "ok");
    }
    json sync_now(LocalApp& app) { return value_of(app.call("sync_now")); }
    json state(LocalApp& app) { return json::parse(read_file(app.data() / "sync_state.json")); }
    void save_film(LocalApp& app, const std::string& manufacturer, const std::string& name) {
        json p = {{"id", "new"}, {"name", manufacturer + " " + name}, {"manufacturer", manufacturer}, {"film_name", name},
                  {"film_stock_type", nullptr}, {"iso", "400"}, {"format", "35mm"}, {"icon", nullptr},
                  {"created", "2024-01-01T00:00:00Z"}, {"modified", "2024-01-01T00:00:00Z"}};
        value_of(app.call("save_film_preset", {{"preset", p}}));
    }
    json films(LocalApp& app) { return value_of(app.call("load_film_presets")); }
    FakeService svc_;
    LocalApp app_;
};

TEST_F(SyncTest, NotSignedIn) {
    EXPECT_EQ(sync_now(app_), json({{"ok", false}, {"pulled", 0}, {"pushed", 0}, {"deleted_locally", 0}, {"conflicts", 0},
                                    {"server_version", 0}, {"last_sync", nullptr}, {"message", "Not signed in"}}));
    EXPECT_TRUE(svc_.requests().empty());
    EXPECT_FALSE(fs::exists(app_.data() / "sync_state.json"));
}

TEST_F(SyncTest, FirstPushIdempotentSecondRunAndPull) {
    write_file(app_.data() / "usage.json", "{\"pins\": {}}\n");
    write_file(app_.data() / "custom_config.json", " \n");  // blank: not a document
    save_film(app_, "Kodak", "Portra 400");
    login(app_);
    const std::string token = json::parse(read_file(app_.data() / "account.json"))["token"];
    svc_.clear_log();

    json s = sync_now(app_);
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["message"], nullptr);
    auto reqs = svc_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/api/account/sync/pull");
    EXPECT_EQ(reqs[0].body, R"({"since_version":0})");
    EXPECT_EQ(reqs[0].header("User-Agent"), "Kelvra-Sync/0.1.0");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(reqs[1].path, "/api/account/sync/push");
    EXPECT_EQ(reqs[1].header("User-Agent"), "Kelvra-Sync/0.1.0");
    // The push body byte for byte, as the service receives it: a preset
    // field added or renamed changes these bytes, and the service and every
    // other device see a new document.
    const std::string usage_payload = sync::wrap_file("{\"pins\": {}}\n");
    std::string expected = R"({"documents":[)";
    const std::string film_payload =
        R"({"film_name":"Portra 400","film_stock_type":null,"format":"35mm","icon":null,"iso":"400","manufacturer":"Kodak","name":"Kodak Portra 400"})";
    expected += R"({"base_version":null,"collection":"films","deleted":false,"doc_key":"kodak|portra 400|400|35mm","payload":)" +
                json(film_payload).dump() + "},";
    expected += R"({"base_version":null,"collection":"usage","deleted":false,"doc_key":"usage","payload":)" +
                json(usage_payload).dump() + "}]}";
    EXPECT_EQ(reqs[1].body, expected);

    json st = state(app_);
    EXPECT_EQ(st["docs"]["usage/usage"], json({{"version", svc_.docs().at("usage/usage").version}, {"hash", sync::hash_of(usage_payload)}}));
    EXPECT_EQ(st["server_version"], svc_.server_version());
    EXPECT_EQ(s["server_version"], svc_.server_version());
    EXPECT_EQ(s["last_sync"], st["last_sync"]);
    EXPECT_EQ(read_file(app_.data() / "sync_state.json").rfind("{\n  \"server_version\": ", 0), 0u);
    EXPECT_TRUE(app_.events("sync-applied").empty());

    // Nothing changed: only the pull goes out.
    svc_.clear_log();
    json s2 = sync_now(app_);
    EXPECT_EQ(s2["pushed"], 0);
    EXPECT_EQ(s2["pulled"], 0);
    EXPECT_EQ(svc_.requests().size(), 1u);
    EXPECT_EQ(svc_.requests()[0].body, "{\"since_version\":" + std::to_string(svc_.server_version()) + "}");
    EXPECT_EQ(state(app_)["docs"], st["docs"]);
    EXPECT_TRUE(app_.events("sync-applied").empty());

    // A document another device pushed is pulled and applied.
    const uint64_t v = svc_.put_doc("config", "custom_config", sync::wrap_file("{\"customFilmTypes\":[]}"));
    json s3 = sync_now(app_);
    EXPECT_EQ(s3["pulled"], 1);
    EXPECT_EQ(read_file(app_.data() / "custom_config.json"), "{\"customFilmTypes\":[]}");
    EXPECT_EQ(state(app_)["docs"]["config/custom_config"]["version"], v);
    const auto ev = app_.events("sync-applied");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0], json({{"conflicts", 0}, {"deleted", 0}, {"pulled", 1}}));
    EXPECT_EQ(ev[0].dump(), R"({"conflicts":0,"deleted":0,"pulled":1})");

    EXPECT_EQ(value_of(app_.call("get_sync_status")),
              json({{"ok", true}, {"pulled", 0}, {"pushed", 0}, {"deleted_locally", 0}, {"conflicts", 0},
                    {"server_version", svc_.server_version()}, {"last_sync", state(app_)["last_sync"]}, {"message", nullptr}}));
    EXPECT_EQ(value_of(app_.call("reset_sync_state")), nullptr);
    EXPECT_FALSE(fs::exists(app_.data() / "sync_state.json"));
    EXPECT_EQ(value_of(app_.call("get_sync_status"))["last_sync"], nullptr);
}

TEST_F(SyncTest, ConfigAndUsageDeletionsNeverTouchFiles) {
    write_file(app_.data() / "usage.json", "{}");
    login(app_);
    sync_now(app_);
    // Deleted on the service: the local file stays; gone locally: no deletion is pushed.
    svc_.put_doc("usage", "usage", std::nullopt, true);
    sync_now(app_);
    EXPECT_EQ(read_file(app_.data() / "usage.json"), "{}");
    fs::remove(app_.data() / "usage.json");
    svc_.clear_log();
    sync_now(app_);
    for (const auto& r : svc_.requests_to("/api/account/sync/push"))
        EXPECT_EQ(r.body.find("\"deleted\":true"), std::string::npos) << r.body;
}

TEST_F(SyncTest, ConflictTheServerWins) {
    write_file(app_.data() / "usage.json", "{\"v\":1}");
    login(app_);
    sync_now(app_);
    // Another device changed the document; this one edits too and, with a
    // pull that misses the change, pushes on a stale base.
    const uint64_t theirs = svc_.put_doc("usage", "usage", sync::wrap_file("{\"v\":\"theirs\"}"));
    write_file(app_.data() / "usage.json", "{\"v\":\"mine\"}");
    svc_.set_reply("/api/account/sync/pull", {200, R"({"success":true,"documents":[],"server_version":1})"});
    json s = sync_now(app_);
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["conflicts"], 1);
    EXPECT_EQ(s["pushed"], 0);
    EXPECT_EQ(s["pulled"], 0);  // a conflict's document is not counted as pulled
    EXPECT_EQ(read_file(app_.data() / "usage.json"), "{\"v\":\"theirs\"}");
    EXPECT_EQ(state(app_)["docs"]["usage/usage"]["version"], theirs);
    EXPECT_EQ(state(app_)["server_version"], svc_.server_version());  // never decreases
    EXPECT_EQ(app_.events("sync-applied").back(), json({{"conflicts", 1}, {"deleted", 0}, {"pulled", 0}}));
}

TEST_F(SyncTest, ServiceReplyTable) {
    write_file(app_.data() / "usage.json", "{}");
    login(app_);
    struct Case {
        const char* name;
        const char* path;
        CannedReply reply;
        json summary_message;  // null: the command fails
        const char* error;
        bool writes_state;
    };
    const std::vector<Case> cases = {
        {"pull 401", "/api/account/sync/pull", {401, "<html/>", "text/html"}, "Signed out on the server", nullptr, false},
        {"pull unreadable", "/api/account/sync/pull", {200, "{\"success\":true,\"documents\":[{\"collection\":\"x\"}]}"},
         nullptr, "Unexpected reply from sync server (HTTP 200)", false},
        {"pull refused", "/api/account/sync/pull", {500, R"({"success":false,"message":"Busy"})"}, "Busy", nullptr, false},
        {"pull refused bare", "/api/account/sync/pull", {200, R"({"success":false})"}, "Sync pull failed", nullptr, false},
        {"push 401 unreadable", "/api/account/sync/push", {401, "nope", "text/plain"}, nullptr,
         "Unexpected reply from sync server (HTTP 401)", false},
        {"push refused", "/api/account/sync/push", {401, R"({"success":false,"message":"Quota"})"}, "Quota", nullptr, true},
        {"push refused bare", "/api/account/sync/push", {200, R"({"success":false})"}, "Sync push failed", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(app_.data() / "sync_state.json", ec);
        svc_.set_reply(c.path, c.reply);
        auto r = app_.call("sync_now");
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value()["ok"], false);
            EXPECT_EQ(r.value()["message"].dump(), c.summary_message.dump());
            EXPECT_EQ(r.value()["last_sync"], nullptr);
        }
        EXPECT_EQ(fs::exists(app_.data() / "sync_state.json"), c.writes_state);
        if (c.writes_state) {
            EXPECT_EQ(state(app_)["last_sync"], nullptr);
        }
        svc_.clear_reply(c.path);
    }
    {
        testing_support::ScopedEnv fast("KELVRA_HTTP_TIMEOUT_MS", "300");
        svc_.set_reply("/api/account/sync/pull", {200, "{}", "application/json", 0, true});  // never answered
        auto r = app_.call("sync_now");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u) << r.error();
        svc_.clear_reply("/api/account/sync/pull");
    }
    // A reply in another charset is decoded before reading.
    svc_.set_reply("/api/account/sync/pull", {200, "{\"success\":false,\"message\":\"Gel\xF6scht\"}", "application/json; charset=latin1"});
    EXPECT_EQ(value_of(app_.call("sync_now"))["message"], "Gelöscht");
}

TEST_F(SyncTest, PushResultHandlingAndLogLines) {
    app_.enable_log();
    write_file(app_.data() / "usage.json", "{\"u\":1}");
    write_file(app_.data() / "custom_config.json", "{\"c\":1}");
    login(app_);
    // The service rejects the usage, answers a conflict without its document
    // for the configuration, and confirms a document nobody sent.
    svc_.set_reply("/api/account/sync/push",
                   {200, R"({"success":true,"server_version":0,"results":[)"
                         R"({"collection":"usage","doc_key":"usage","status":"rejected"},)"
                         R"({"collection":"config","doc_key":"custom_config","status":"conflict","server_document":null},)"
                         R"({"collection":"films","doc_key":"ghost","status":"ok","version":9}]})"});
    json s = sync_now(app_);
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["pushed"], 1);
    EXPECT_EQ(s["conflicts"], 1);
    const json docs = state(app_)["docs"];
    EXPECT_FALSE(docs.contains("usage/usage"));
    EXPECT_FALSE(docs.contains("config/custom_config"));
    EXPECT_EQ(docs["films/ghost"], json({{"version", 9}, {"hash", ""}}));
    const std::string log = app_.log_text();
    EXPECT_NE(log.find("[INFO] [Sync] Sync rejected usage/usage\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] [Sync] Sync done: pulled 0, deleted 0, pushed 1, conflicts 1, version 0\n"),
              std::string::npos)
        << log;

    // Both are offered again, the same way as before.
    const std::string first = svc_.requests_to("/api/account/sync/push").back().body;
    svc_.clear_log();
    sync_now(app_);
    EXPECT_EQ(svc_.requests_to("/api/account/sync/push").back().body, first);
    svc_.clear_reply("/api/account/sync/push");

    // A pulled document that fails to apply is logged with its id and error.
    svc_.set_reply("/api/account/sync/pull",
                   {200, R"({"success":true,"server_version":3,"documents":[)"
                         R"({"collection":"films","doc_key":"k","payload":"{nope","version":3},)"
                         R"({"collection":"usage","doc_key":"usage","payload":"{}","version":0}]})"});
    s = sync_now(app_);
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["pulled"], 0);  // the version-0 document without a record is skipped too
    EXPECT_EQ(read_file(app_.data() / "usage.json"), "{\"u\":1}");
    EXPECT_FALSE(state(app_)["docs"].contains("films/k"));
    EXPECT_NE(app_.log_text().find("[INFO] [Sync] Failed to apply films/k: bad document: "), std::string::npos)
        << app_.log_text();
}

// The payload is hashed and compared byte for byte on every device, so its
// form is pinned here whole (a new preset field changes it).
TEST_F(SyncTest, PresetPayloadBytesAreCompactSortedAndMinimallyEscaped) {
    save_film(app_, "Fom\u00e1 \"Retro\" 1/2", "R\u00e9tro \\ 320");
    login(app_);
    svc_.clear_log();
    sync_now(app_);
    const std::string payload =
        "{\"film_name\":\"R\u00e9tro \\\\ 320\",\"film_stock_type\":null,\"format\":\"35mm\",\"icon\":null,"
        "\"iso\":\"400\",\"manufacturer\":\"Fom\u00e1 \\\"Retro\\\" 1/2\",\"name\":\"Fom\u00e1 \\\"Retro\\\" 1/2 "
        "R\u00e9tro \\\\ 320\"}";
    const std::string key = "fom\u00e1 \"retro\" 1/2|r\u00e9tro \\ 320|400|35mm";
    const json stored = state(app_)["docs"]["films/" + key];
    EXPECT_EQ(stored["hash"], sync::hash_of(payload));
    // The entry goes with its payload as a JSON string, escaped the same way.
    const std::string body = svc_.requests_to("/api/account/sync/push").at(0).body;
    const std::string entry = R"({"base_version":null,"collection":"films","deleted":false,"doc_key":)" +
                              sync::compact(json(key)) + R"(,"payload":)" + sync::compact(json(payload)) + "}";
    EXPECT_NE(body.find(entry), std::string::npos) << body;
    EXPECT_EQ(sync::compact(json(key)), "\"fom\u00e1 \\\"retro\\\" 1/2|r\u00e9tro \\\\ 320|400|35mm\"");
}

// A document received in another formatting, or with values the preset
// file keeps in its own form (an empty text, spaces at the end, an empty
// list) or members this version does not know, is stored and not offered
// back: pushing it would bump its version for every device and drop what
// a newer version keeps there. One whose doc_key is not the key of its own
// fields moves to its key.
TEST_F(SyncTest, ReceivedPresetDocumentsAreNotOfferedBackUnlessTheirKeyDiffers) {
    login(app_);
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"films", R"({"name": "Kodak Gold", "manufacturer": "Kodak", "film_name": "Gold", "iso": "200", "format": "35mm"})"},
        {"films", R"({"film_name":"Ektar ","film_stock_type":"","format":"120","icon":null,"iso":"100",)"
                  R"("manufacturer":"Kodak","name":"Ektar ","notes":"from a newer version"})"},
        {"cameras", R"({"film_format":null,"interchangeable_backs":false,"manufacturer":"Nikon","model":"F3",)"
                    R"("name":"F3","serial":"","supported_frame_sizes":[]})"},
        {"lenses", R"({"aperture_max":"2","aperture_min":"22","focal_max":"50","focal_min":"50","icon":null,)"
                   R"("lens_name":"Planar","lens_serial":"","manufacturer":"Zeiss","model":"T*","name":"Planar"})"},
    };
    const std::vector<std::string> keys = {"kodak|gold|200|35mm", "kodak|ektar|100|120", "nikon|f3|", "planar|50||2"};
    for (size_t i = 0; i < sent.size(); ++i) svc_.put_doc(sent[i].first, keys[i], sent[i].second);
    const std::string other =
        R"({"name":"Ilford FP4","manufacturer":"Ilford","film_name":"FP4","iso":"125","format":"120"})";
    const uint64_t v2 = svc_.put_doc("films", "stale|key", other);
    svc_.clear_log();
    json s = sync_now(app_);
    EXPECT_EQ(s["pulled"], 5);
    EXPECT_EQ(s["pushed"], 2);
    const std::string body = svc_.requests_to("/api/account/sync/push").at(0).body;
    for (const auto& key : keys) EXPECT_EQ(body.find("\"doc_key\":" + json(key).dump()), std::string::npos) << body;
    EXPECT_NE(body.find(R"({"base_version":null,"collection":"films","deleted":false,"doc_key":"ilford|fp4|125|120",)"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(R"({"base_version":)" + std::to_string(v2) +
                        R"(,"collection":"films","deleted":true,"doc_key":"stale|key","payload":null})"),
              std::string::npos)
        << body;
    EXPECT_FALSE(state(app_)["docs"].contains("films/stale|key"));
    EXPECT_EQ(films(app_).size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(svc_.docs().at(sent[i].first + "/" + keys[i]).payload, sent[i].second) << keys[i];

    // Settled: the next run sends only its pull.
    svc_.clear_log();
    s = sync_now(app_);
    EXPECT_EQ(s["pulled"], 0);
    EXPECT_EQ(s["pushed"], 0);
    EXPECT_TRUE(svc_.requests_to("/api/account/sync/push").empty());
}

TEST_F(SyncTest, AfterAResetEverythingIsAskedForAndNoDeletionIsSent) {
    write_file(app_.data() / "usage.json", "{}");
    login(app_);
    svc_.put_doc("films", "gone|film|400|35mm", std::nullopt, true);
    svc_.put_doc("lenses", "old|50||2", std::nullopt, true);
    sync_now(app_);
    EXPECT_EQ(value_of(app_.call("reset_sync_state")), nullptr);
    svc_.clear_log();
    json s = sync_now(app_);
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(svc_.requests_to("/api/account/sync/pull").at(0).body, R"({"since_version":0})");
    for (const auto& r : svc_.requests_to("/api/account/sync/push"))
        EXPECT_EQ(r.body.find("\"deleted\":true"), std::string::npos) << r.body;
    // The service's deletions are known here, with no payload.
    EXPECT_EQ(state(app_)["docs"]["films/gone|film|400|35mm"]["hash"], "");
    EXPECT_EQ(state(app_)["docs"]["lenses/old|50||2"]["hash"], "");
}

TEST_F(SyncTest, UnreadablePresetsFolderFailsInsteadOfPushingDeletions) {
    login(app_);
    fs::remove_all(app_.data() / "presets");
    write_file(app_.data() / "presets", "not a folder");
    // A recorded preset document that a blind collection would delete.
    write_file(app_.data() / "sync_state.json",
               R"({"server_version":1,"docs":{"films/kodak|portra|400|35mm":{"version":1,"hash":"x"}},"last_sync":null})");
    svc_.clear_log();
    auto r = app_.call("sync_now");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to read presets folder: ", 0), 0u) << r.error();
    EXPECT_TRUE(svc_.requests_to("/api/account/sync/push").empty());
}

TEST_F(SyncTest, StateFileReadingRules) {
    for (const char* bad : {"{", R"({"docs":{"a/b":{"version":1}}})", R"({"server_version":1,"server_version":2})"}) {
        write_file(app_.data() / "sync_state.json", bad);
        const json s = value_of(app_.call("get_sync_status"));
        EXPECT_EQ(s["server_version"], 0) << bad;
    }
    write_file(app_.data() / "sync_state.json", R"({"server_version":7,"extra":true})");
    EXPECT_EQ(value_of(app_.call("get_sync_status"))["server_version"], 7);
}

TEST_F(SyncTest, PresetDeletionBothWaysAndTwoDevicesConverge) {
    LocalApp other(svc_.base());
    save_film(app_, "Kodak", "Portra 400");
    save_film(app_, "Ilford", "HP5");
    login(app_);
    login(other);
    EXPECT_EQ(sync_now(app_)["pushed"], 2);
    json o = sync_now(other);
    EXPECT_EQ(o["pulled"], 2);
    ASSERT_EQ(films(other).size(), 2u);

    // Deleted on the second device: pushed as a deletion, then removed on the first.
    for (const auto& f : films(other))
        if (f["manufacturer"] == "Ilford") value_of(other.call("delete_film_preset", {{"id", f["id"]}}));
    svc_.clear_log();
    o = sync_now(other);
    EXPECT_EQ(o["pushed"], 1);
    const std::string push = svc_.requests_to("/api/account/sync/push").at(0).body;
    EXPECT_NE(push.find(R"("collection":"films","deleted":true,"doc_key":"ilford|hp5|400|35mm","payload":null)"), std::string::npos) << push;
    EXPECT_FALSE(state(other)["docs"].contains("films/ilford|hp5|400|35mm"));
    svc_.clear_log();
    json a = sync_now(app_);
    EXPECT_EQ(a["deleted_locally"], 1);
    // The received deletion is recorded and not echoed back to the service.
    EXPECT_EQ(state(app_)["docs"]["films/ilford|hp5|400|35mm"]["hash"], "");
    EXPECT_TRUE(svc_.requests_to("/api/account/sync/push").empty());
    ASSERT_EQ(films(app_).size(), 1u);
    EXPECT_EQ(app_.events("sync-applied").back(), json({{"conflicts", 0}, {"deleted", 1}, {"pulled", 0}}));

    // An edit on the first device reaches the second, keeping its file's created stamp.
    json f = films(app_).at(0);
    f["name"] = "Portra renamed";
    value_of(app_.call("save_film_preset", {{"preset", f}}));
    EXPECT_EQ(sync_now(app_)["pushed"], 1);
    const json before = films(other).at(0);
    EXPECT_EQ(sync_now(other)["pulled"], 1);
    const json after = films(other);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["name"], "Portra renamed");
    EXPECT_EQ(after[0]["created"], before["created"]);

    // Both sides settle: nothing further moves.
    const uint64_t version = svc_.server_version();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sync_now(app_)["pushed"], 0);
        EXPECT_EQ(sync_now(other)["pushed"], 0);
    }
    EXPECT_EQ(svc_.server_version(), version);
    EXPECT_EQ(state(app_)["docs"]["films/kodak|portra 400|400|35mm"], state(other)["docs"]["films/kodak|portra 400|400|35mm"]);
    EXPECT_EQ(films(app_)[0]["name"], films(other)[0]["name"]);
}

// Presets named with 300 characters (Latin, CJK, emoji) reach another
// device: the pull writes them under bounded file names, whole names inside.
TEST_F(SyncTest, LongNamesArePulledUnderBoundedFileNames) {
    LocalApp other(svc_.base());
    std::vector<std::string> names;
    for (const auto& [what, name] : testing_support::long_names()) {
        names.push_back(name);
        json f = {{"id", "new"}, {"name", name}, {"manufacturer", "Kodak"}, {"film_name", what},
                  {"film_stock_type", nullptr}, {"iso", "400"}, {"format", "35mm"}, {"icon", nullptr},
                  {"created", "2024-01-01T00:00:00Z"}, {"modified", "2024-01-01T00:00:00Z"}};
        value_of(app_.call("save_film_preset", {{"preset", f}}));
        json l = {{"id", "new"}, {"name", name}, {"lens_name", name}, {"focal_min", "50"}, {"aperture_max", "2"},
                  {"created", "2024-01-01T00:00:00Z"}, {"modified", "2024-01-01T00:00:00Z"}};
        value_of(app_.call("save_lens_preset", {{"preset", l}}));
        json c = {{"id", "new"}, {"name", name}, {"manufacturer", "Nikon"}, {"model", what}, {"serial", ""},
                  {"created", "2024-01-01T00:00:00Z"}, {"modified", "2024-01-01T00:00:00Z"}};
        value_of(app_.call("save_camera_preset", {{"preset", c}}));
    }
    login(app_);
    login(other);
    EXPECT_EQ(sync_now(app_)["pushed"], 3 * names.size());
    EXPECT_EQ(sync_now(other)["pulled"], 3 * names.size());
    std::sort(names.begin(), names.end());
    for (const std::string cmd : {"load_film_presets", "load_lens_presets", "load_camera_presets"}) {
        std::vector<std::string> pulled;
        for (const auto& p : value_of(other.call(cmd))) {
            pulled.push_back(p["name"]);
            EXPECT_LE(fs::path(p["id"].get<std::string>()).filename().string().size(), 255u);
        }
        std::sort(pulled.begin(), pulled.end());
        EXPECT_EQ(pulled, names) << cmd;
    }
}

TEST_F(SyncTest, BadPresetDocumentIsLoggedAndLeftUnrecorded) {
    login(app_);
    svc_.put_doc("lenses", "x|50||2", R"({"name":"x","focal_min":"50","aperture_max":"2"})");
    json s = sync_now(app_);
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["pulled"], 0);
    EXPECT_FALSE(fs::exists(app_.data() / "sync_state.json") && state(app_)["docs"].contains("lenses/x|50||2"));
}

// A pulled preset is stored only as a save would store it: one that its own
// backup could not restore (a film without an ISO or a format) is left out
// and logged, the others are stored.
TEST_F(SyncTest, APulledPresetThatASaveWouldRefuseIsNotStored) {
    app_.enable_log();
    login(app_);
    svc_.put_doc("films", "kodak|portra||35mm",
                 R"({"film_name":"Portra","format":"35mm","iso":" ","manufacturer":"Kodak","name":"Kodak Portra"})");
    svc_.put_doc("films", "ilford|hp5|400|",
                 R"({"film_name":"HP5","format":"","iso":"400","manufacturer":"Ilford","name":"Ilford HP5"})");
    svc_.put_doc("films", "fuji|acros|100|35mm",
                 R"({"film_name":"Acros","format":"35mm","iso":"100","manufacturer":"Fuji","name":"Fuji Acros"})");
    svc_.put_doc("lenses", "|50||2", R"({"lens_name":" ","name":"x","focal_min":"50","aperture_max":"2"})");
    json s = sync_now(app_);
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["pulled"], 1);
    const json list = films(app_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Fuji Acros");
    EXPECT_TRUE(value_of(app_.call("load_lens_presets")).empty());
    const std::string log = app_.log_text();
    EXPECT_NE(log.find("Failed to apply films/kodak|portra||35mm: bad film doc: Missing ISO"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to apply films/ilford|hp5|400|: bad film doc: Missing format"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to apply lenses/|50||2: bad lens doc: Missing lens name"), std::string::npos) << log;
}

// A preset stored under a name typed with a combining accent (NFD, from
// macOS, in the file an earlier version named for it) is the preset that a
// document keyed by the composed name replaces: one preset, not two. The
// rewrite keeps the file's lines that the reader does not know, and every
// other preset file is left byte for byte as it was.
TEST_F(SyncTest, APullMatchesNamesAcrossUnicodeCompositionAndKeepsUnknownLines) {
    const fs::path presets = app_.data() / "presets";
    write_file(presets / "film_Kodak_Cafe__400.txt",
               "Preset Name: Kodak Cafe\u0301 400\nManufacturer: Kodak\nFilm Name: Cafe\u0301 400\nFormat: 35mm\n"
               "ISO: 400\nCreated: 2024-01-01 10:00:00\nModified: 2024-01-01 10:00:00\nMy Notes: pushed two stops\n");
    const std::string other = "Preset Name: Keep\nManufacturer: Ilford\nFilm Name: HP5\nFormat: 35mm\nISO: 400\n"
                              "Created: 2024-01-01 10:00:00\nModified: 2024-01-01 10:00:00\nLab: home\n";
    write_file(presets / "film_Keep.txt", other);
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    login(app_);
    // Recorded as synchronised, so the pull is all that touches it.
    sync_now(app_);
    fs::last_write_time(presets / "film_Keep.txt", then);

    svc_.put_doc("films", "kodak|caf\u00e9 400|400|35mm",
                 R"({"film_name":"Caf\u00e9 400","film_stock_type":"pushed","format":"35mm","icon":null,"iso":"400",)"
                 R"("manufacturer":"Kodak","name":"Kodak Caf\u00e9 400"})");
    json s = sync_now(app_);
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["pulled"], 1);
    const json list = films(app_);
    ASSERT_EQ(list.size(), 2u) << list.dump(2);
    for (const auto& f : list) {
        if (f["manufacturer"] != "Kodak") continue;
        EXPECT_EQ(f["film_stock_type"], "pushed");
        const std::string text = read_file(f["id"].get<std::string>());
        EXPECT_NE(text.find("\nMy Notes: pushed two stops\n"), std::string::npos) << text;
    }
    EXPECT_EQ(read_file(presets / "film_Keep.txt"), other);
    EXPECT_EQ(fs::last_write_time(presets / "film_Keep.txt"), then);
}

// "Café 400" as a system that decomposes types it (NFD) and as one that
// composes it (NFC).
const std::string kCafeNfd = "Cafe\u0301 400", kCafeNfc = "Caf\u00e9 400";
// Their key parts, as any device computes them.
const std::string kCafeNfdPart = "cafe\u0301 400", kCafeNfcPart = "caf\u00e9 400";

std::string film_payload(const std::string& manufacturer, const std::string& name) {
    return sync::compact(json{{"film_name", name}, {"film_stock_type", nullptr}, {"format", "35mm"}, {"icon", nullptr},
                              {"iso", "400"}, {"manufacturer", manufacturer}, {"name", manufacturer + " " + name}});
}

// The four counters of a summary, and what a test expects of them.
json counts(const json& s) {
    return {{"pulled", s["pulled"]}, {"pushed", s["pushed"]}, {"deleted", s["deleted_locally"]}, {"conflicts", s["conflicts"]}};
}
json counted(int pulled, int pushed, int deleted = 0, int conflicts = 0) {
    return {{"pulled", pulled}, {"pushed", pushed}, {"deleted", deleted}, {"conflicts", conflicts}};
}

// Live documents of a collection on the service.
size_t live_docs(const FakeService& svc, const std::string& collection) {
    size_t n = 0;
    for (const auto& [id, d] : svc.docs()) n += d.collection == collection && !d.deleted;
    return n;
}

// The key sent is the preset key as every device computes it from the same
// fields, byte for byte: trimmed, lower-cased, white space joined, and not
// composed.
TEST_F(SyncTest, TheKeySentIsThePresetKeyByteForByte) {
    save_film(app_, "Kodak", "Cafe\u0301  Cre\u0300me");
    login(app_);
    svc_.clear_log();
    EXPECT_EQ(sync_now(app_)["pushed"], 1);
    const std::string key = "kodak|cafe\u0301 cre\u0300me|400|35mm";
    const std::string body = svc_.requests_to("/api/account/sync/push").at(0).body;
    EXPECT_NE(body.find("\"doc_key\":\"" + key + "\""), std::string::npos) << body;
    EXPECT_TRUE(svc_.docs().count("films/" + key));
    EXPECT_TRUE(state(app_)["docs"].contains("films/" + key));
}

// A document keyed and named in one composition meets a local preset typed
// in the other: one preset, on this device and on the service, no conflict,
// and nothing moves in later rounds. Both ways round.
TEST_F(SyncTest, NamesInTheOtherCompositionMeetTheLocalPresetWithoutTwinsOrChurn) {
    for (const auto& [local, remote, part] :
         {std::tuple{kCafeNfc, kCafeNfd, kCafeNfdPart}, std::tuple{kCafeNfd, kCafeNfc, kCafeNfcPart}}) {
        SCOPED_TRACE(local == kCafeNfc ? "local NFC, remote NFD" : "local NFD, remote NFC");
        FakeService svc;
        svc.add_account("ada@example.com", "pw");
        LocalApp app(svc.base());
        save_film(app, "Kodak", local);
        const std::string key = "kodak|" + part + "|400|35mm";
        const uint64_t v = svc.put_doc("films", key, film_payload("Kodak", remote));
        login(app);
        json s = sync_now(app);
        EXPECT_EQ(s["ok"], true);
        EXPECT_EQ(counts(s), counted(1, 0));
        const json list = films(app);
        ASSERT_EQ(list.size(), 1u) << list.dump(2);
        EXPECT_EQ(list[0]["film_name"], remote);
        EXPECT_EQ(live_docs(svc, "films"), 1u);
        EXPECT_EQ(svc.docs().at("films/" + key).version, v);
        const uint64_t version = svc.server_version();
        for (int round = 0; round < 3; ++round) EXPECT_EQ(counts(sync_now(app)), counted(0, 0));
        EXPECT_EQ(svc.server_version(), version);
        EXPECT_EQ(films(app).size(), 1u);
    }
}

// The service holds a film under its plain key for a name typed with
// combining accents. A fresh device's first sync takes it as it is: no new
// document under a composed key, no deletion of the service's key; and two
// devices that sync in turn leave the service's version where it was.
TEST_F(SyncTest, ADecomposedKeyOnTheServiceIsKeptAsItIs) {
    const std::string name = "Cafe\u0301 Cre\u0300me";
    const std::string key = "kodak|cafe\u0301 cre\u0300me|400|35mm";
    const uint64_t v = svc_.put_doc("films", key, film_payload("Kodak", name));
    LocalApp other(svc_.base());
    login(app_);
    login(other);
    svc_.clear_log();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(counts(sync_now(app_)), counted(round == 0 ? 1 : 0, 0));
        EXPECT_EQ(counts(sync_now(other)), counted(round == 0 ? 1 : 0, 0));
    }
    EXPECT_TRUE(svc_.requests_to("/api/account/sync/push").empty());
    EXPECT_EQ(svc_.docs().size(), 1u);
    EXPECT_EQ(svc_.docs().at("films/" + key).version, v);
    EXPECT_EQ(svc_.server_version(), v);
    ASSERT_EQ(films(app_).size(), 1u);
    EXPECT_EQ(films(app_)[0]["film_name"], name);
}

// A preset synchronised under its decomposed key, then renamed on the
// service to the composed key (the composed document and the deletion of
// the old key come in one pull, in either order): the composed document
// takes the preset over, the deletion leaves it alone, and the file keeps
// the lines this version does not read. A deletion of the other
// composition's key with no live document beside it still deletes, as one
// of the key itself does.
TEST_F(SyncTest, ARenameAcrossCompositionKeepsThePreset) {
    const std::string nfd_key = "kodak|" + kCafeNfdPart + "|400|35mm";
    const std::string nfc_key = "kodak|" + kCafeNfcPart + "|400|35mm";
    for (const bool deletion_first : {false, true}) {
        SCOPED_TRACE(deletion_first ? "deletion first" : "document first");
        FakeService svc;
        svc.add_account("ada@example.com", "pw");
        LocalApp app(svc.base());
        save_film(app, "Kodak", kCafeNfd);
        login(app);
        ASSERT_EQ(sync_now(app)["pushed"], 1);
        const std::string file = films(app).at(0)["id"];
        write_file(file, read_file(file) + "My Notes: pushed two stops\n");
        if (deletion_first) svc.put_doc("films", nfd_key, std::nullopt, true);
        svc.put_doc("films", nfc_key, film_payload("Kodak", kCafeNfc));
        if (!deletion_first) svc.put_doc("films", nfd_key, std::nullopt, true);
        EXPECT_EQ(counts(sync_now(app)), counted(1, 0));
        const json list = films(app);
        ASSERT_EQ(list.size(), 1u) << list.dump(2);
        EXPECT_EQ(list[0]["film_name"], kCafeNfc);
        EXPECT_NE(read_file(list[0]["id"].get<std::string>()).find("\nMy Notes: pushed two stops\n"), std::string::npos);
        EXPECT_EQ(counts(sync_now(app)), counted(0, 0));

        // Deleted on the service under the other composition's key.
        save_film(app, "Ilford", kCafeNfc);
        ASSERT_EQ(sync_now(app)["pushed"], 1);
        ASSERT_EQ(films(app).size(), 2u);
        svc.put_doc("films", "ilford|" + kCafeNfdPart + "|400|35mm", std::nullopt, true);
        EXPECT_EQ(sync_now(app)["deleted_locally"], 0);  // the preset stands for its own document
        EXPECT_EQ(films(app).size(), 2u);
        svc.put_doc("films", "ilford|" + kCafeNfcPart + "|400|35mm", std::nullopt, true);
        EXPECT_EQ(sync_now(app)["deleted_locally"], 1);
        EXPECT_EQ(films(app).size(), 1u);
    }
}

// Two devices with catalogues of their own, and documents on the service as
// another client wrote them (other formatting, an empty text, spaces at the
// end, an empty list, a member this version does not know), sync in turn:
// nothing pulled is pushed back, each device pushes only its own presets,
// and from the second round on both report 0 pulled and 0 pushed while the
// service's version stays where it is. Both end with the same catalogue.
TEST_F(SyncTest, TwoDevicesSyncingInTurnSettle) {
    const std::vector<std::tuple<std::string, std::string, std::string>> seeded = {
        {"films", "kodak|gold|200|35mm",
         R"({"name": "Kodak Gold", "manufacturer": "Kodak", "film_name": "Gold", "iso": "200", "format": "35mm"})"},
        {"films", "kodak|ektar|100|120",
         R"({"film_name":"Ektar ","film_stock_type":"","format":"120","icon":null,"iso":"100",)"
         R"("manufacturer":"Kodak","name":"Ektar ","notes":"from a newer version"})"},
        {"films", "kodak|" + kCafeNfdPart + "|400|35mm", film_payload("Kodak", kCafeNfd)},
        {"cameras", "nikon|f3|",
         R"({"film_format":null,"interchangeable_backs":false,"manufacturer":"Nikon","model":"F3",)"
         R"("name":"F3","serial":"","supported_frame_sizes":[]})"},
        {"lenses", "planar|50||2",
         R"({"aperture_max":"2","aperture_min":"22","focal_max":"50","focal_min":"50","icon":null,)"
         R"("lens_name":"Planar","lens_serial":"","manufacturer":"Zeiss","model":"T*","name":"Planar"})"},
    };
    std::map<std::string, uint64_t> versions;
    for (const auto& [collection, key, payload] : seeded) versions[collection + "/" + key] = svc_.put_doc(collection, key, payload);
    LocalApp other(svc_.base());
    save_film(app_, "Ilford", "HP5");
    save_film(app_, "Kodak", kCafeNfc);  // the seeded NFD film, typed here composed
    save_film(other, "Fuji", "Velvia 50");
    write_file(app_.data() / "usage.json", "{\"pinned\":{}}");
    login(app_);
    login(other);

    const int n = static_cast<int>(seeded.size());
    EXPECT_EQ(counts(sync_now(app_)), counted(n, 2));     // pushed: HP5 and the usage store
    EXPECT_EQ(counts(sync_now(other)), counted(n + 2, 1));  // pushed: Velvia
    const uint64_t version = svc_.server_version();
    for (int round = 1; round < 4; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(counts(sync_now(app_)), counted(round == 1 ? 1 : 0, 0));  // Velvia reaches the first device
        EXPECT_EQ(counts(sync_now(other)), counted(0, 0));
    }
    EXPECT_EQ(svc_.server_version(), version);
    for (const auto& [id, v] : versions) EXPECT_EQ(svc_.docs().at(id).version, v) << id;
    for (const std::string cmd : {"load_film_presets", "load_lens_presets", "load_camera_presets"}) {
        std::vector<std::string> here, there;
        for (const auto& p : value_of(app_.call(cmd))) here.push_back(p["name"]);
        for (const auto& p : value_of(other.call(cmd))) there.push_back(p["name"]);
        std::sort(here.begin(), here.end());
        std::sort(there.begin(), there.end());
        EXPECT_EQ(here, there) << cmd;
    }
    EXPECT_EQ(films(app_).size(), 5u);  // Gold, Ektar, Café, HP5, Velvia: no twin
    EXPECT_EQ(read_file(other.data() / "usage.json"), "{\"pinned\":{}}");
}

// A pull is read to 64 MiB: one that grows without end ends the sync with a
// clear error as soon as the bound is passed (the rest is never read), the
// bridge's memory grows by at most a small multiple of the bound, and
// nothing is applied or stored.
TEST(SyncBridge, APullPastItsBoundEndsTheSyncAndStoresNothing) {
    constexpr uint64_t kBound = sync::kMaxReplyBytes;
    FakeService svc;
    svc.add_account("a@b.c", "p");
    testing_support::TempDir home;
    testing_support::Bridge bridge(home.path(), {}, {{"KELVRA_API_BASE", svc.base()}});
    ASSERT_TRUE(bridge.call("account_login", {{"email", "a@b.c"}, {"password", "p"}}).ok);
    CannedReply endless{
        200, R"({"success":true,"server_version":9,"documents":[{"collection":"usage","doc_key":"usage","version":1,"payload":")"};
    endless.endless = true;
    endless.endless_limit = 4 * kBound;
    svc.set_reply("/api/account/sync/pull", endless);

    const uint64_t before = testing_support::peak_memory_kib(bridge.pid());
    auto r = bridge.call("sync_now");
    const uint64_t after = testing_support::peak_memory_kib(bridge.pid());
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "Network error: the reply is larger than 64 MiB");
    EXPECT_LT(svc.sent_bytes("/api/account/sync/pull"), kBound + 32 * 1024 * 1024) << "read on past the bound";
    ASSERT_GT(before, 0u);
    EXPECT_LT(after - before, 3 * kBound / 1024) << "peak " << after << " KiB, " << before << " KiB before";
    const fs::path data = home.path() / "Library" / "Application Support" / "Kelvra";
    EXPECT_FALSE(fs::exists(data / "sync_state.json"));
    EXPECT_FALSE(fs::exists(data / "usage.json"));
    EXPECT_TRUE(svc.requests_to("/api/account/sync/push").empty());
    ASSERT_EQ(bridge.finish(), 0);
}

TEST(SyncBridge, SyncAppliedEventThroughTheBridge) {
    FakeService svc;
    svc.add_account("a@b.c", "p");
    svc.put_doc("usage", "usage", sync::wrap_file("{\"records\":[]}"));
    testing_support::TempDir home;
    testing_support::Bridge bridge(home.path(), {}, {{"KELVRA_API_BASE", svc.base()}});
    ASSERT_TRUE(bridge.call("account_login", {{"email", "a@b.c"}, {"password", "p"}}).ok);
    auto r = bridge.call("sync_now");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value["pulled"], 1);
    auto ev = bridge.wait_events("sync-applied", 1, std::chrono::seconds(60));
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0], json({{"conflicts", 0}, {"deleted", 0}, {"pulled", 1}}));
    EXPECT_EQ(read_file(home.path() / "Library" / "Application Support" / "Kelvra" / "usage.json"), "{\"records\":[]}");
    const long status = bridge.send("get_sync_status");
    ASSERT_TRUE(bridge.wait_reply(status).ok);
    ASSERT_EQ(bridge.finish(), 0);

    // On the wire: the summary in its field order, the event's keys sorted.
    const std::string& out = bridge.stdout_text();
    EXPECT_NE(out.find(R"("value":{"ok":true,"pulled":1,"pushed":0,"deleted_locally":0,"conflicts":0,"server_version":1,"last_sync":")"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"({"event":"sync-applied","payload":{"conflicts":0,"deleted":0,"pulled":1}})"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"id\":" + std::to_string(status) +
                       R"(,"ok":true,"value":{"ok":true,"pulled":0,"pushed":0,"deleted_locally":0,"conflicts":0,"server_version":1,"last_sync":")"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"(,"message":null}})"), std::string::npos) << out;
    const fs::path logs = home.path() / "Kelvra" / "Logs";
    std::string log;
    for (const auto& e : fs::directory_iterator(logs)) log += read_file(e.path());
    EXPECT_NE(log.find("[INFO] [Sync] Sync done: pulled 1, deleted 0, pushed 0, conflicts 0, version 1\n"),
              std::string::npos)
        << log;
}

}  // namespace

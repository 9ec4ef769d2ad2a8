/*
 * Checks how a command call is turned into a typed handler call and where that handler runs. Small
 * tables with handlers that echo their arguments pin the exact refusal texts, the strict mode and
 * the effect of a failure under a lock. Others send requests through a thread pool, where async
 * replies come as they finish and the calls of one lane keep their order. The last part holds the
 * app's whole catalogue against a list of names, lanes, keys and kinds, using the refusals alone
 * so that the commands' own work is not started. The texts are compared in full, so a change of
 * wording in the dispatcher shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/debug.hpp"
#include "shell/state.hpp"
#include "storage/storage.hpp"

namespace {

using commands::Args;
using commands::CommandTable;
using commands::Json;
using commands::Reply;
using commands::Lane;
using commands::Runs;

// One required and one optional field are enough to tell a missing field that is refused from one
// that is simply absent.
struct Rec {
    std::string a;
    std::optional<std::string> b;
};
// The pointer parameter is not used; its type alone selects this description. The order of the
// fields is also the order of the array form, so ["x", "y"] fills a with "x" and b with "y".
const util::json::RecordDesc<Rec>& record_desc(const Rec*) {
    static const util::json::RecordDesc<Rec> d{"Rec", {util::json::field("a", &Rec::a), util::json::field("b", &Rec::b)}};
    return d;
}

// Each handler returns what it extracted, so the reply shows the value that got through. The
// registry is declared before the handle because the handle is built with its address.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() : app_(&state_, nullptr, nullptr) {
        table_.add("take_text", Runs::Sync, [](const Args& a, const shell::AppHandle&) -> Reply {
            return Json(a.get<std::string>("message"));
        });
        table_.add("take_u32", Runs::Sync, [](const Args& a, const shell::AppHandle&) -> Reply {
            return Json(a.get<uint32_t>("targetPx"));
        });
        table_.add("take_u64", Runs::Sync, [](const Args& a, const shell::AppHandle&) -> Reply {
            return Json(a.get<uint64_t>("durationMs"));
        });
        table_.add("take_opt", Runs::Sync, [](const Args& a, const shell::AppHandle&) -> Reply {
            auto v = a.opt<std::string>("manifestPath");
            return v ? Json(*v) : Json(nullptr);
        });
        // The two keys are read in separate statements, which fixes their order. Inside one
        // expression the compiler could choose it, and with both keys missing the refusal could
        // name either.
        table_.add("take_two", Runs::Sync, [](const Args& a, const shell::AppHandle&) -> Reply {
            const auto kind = a.get<std::string>("kind");
            const auto pinned = a.get<bool>("pinned");
            return Json(kind + (pinned ? "1" : "0"));
        });
        // An absent b comes back as "-", so the reply tells it from an empty string.
        table_.add("take_rec", Runs::Sync, [](const Args& a, const shell::AppHandle&) -> Reply {
            const auto r = a.get<Rec>("record");
            return Json(r.a + "/" + r.b.value_or("-"));
        });
        table_.add("take_list", Runs::Sync, [](const Args& a, const shell::AppHandle&) -> Reply {
            return Json(a.get<std::vector<std::string>>("paths").size());
        });
    }
    Reply call(const std::string& name, const Json& payload) { return table_.call(name, payload, app_); }

    shell::StateRegistry state_;
    shell::AppHandle app_;
    CommandTable table_;
};

TEST_F(DispatcherTest, ArgumentRefusalTexts) {
    struct Case {
        const char* cmd;
        Json payload;
        const char* error;  // nullptr: accepted
    };
    // The rows sit on the borders. 4294967295 is the largest u32 and passes, while 4294967296 is
    // one too many. 12.5 is refused for its type, but -1 for its value, since it is an integer out
    // of range. A payload that is an array has no keys and so counts as lacking them. A record
    // given as an array must have exactly as many elements as the record has fields.
    const std::vector<Case> cases = {
        {"take_text", Json::object(),
         "invalid args `message` for command `take_text`: command take_text missing required key message"},
        {"take_text", Json::array(),
         "invalid args `message` for command `take_text`: command take_text missing required key message"},
        {"take_text", Json{{"message", 5}},
         "invalid args `message` for command `take_text`: invalid type: integer `5`, expected a string"},
        {"take_u64", Json{{"durationMs", 12.5}},
         "invalid args `durationMs` for command `take_u64`: invalid type: floating point `12.5`, expected u64"},
        {"take_u64", Json{{"durationMs", -1}},
         "invalid args `durationMs` for command `take_u64`: invalid value: integer `-1`, expected u64"},
        {"take_u64", Json{{"durationMs", 12}}, nullptr},
        {"take_u32", Json{{"targetPx", 4294967296ULL}},
         "invalid args `targetPx` for command `take_u32`: invalid value: integer `4294967296`, expected u32"},
        {"take_u32", Json{{"targetPx", 4294967295ULL}}, nullptr},
        {"take_two", Json{{"kind", "film"}},
         "invalid args `pinned` for command `take_two`: command take_two missing required key pinned"},
        {"take_two", Json{{"pinned", true}},
         "invalid args `kind` for command `take_two`: command take_two missing required key kind"},
        {"take_rec", Json{{"record", Json::array({"x"})}},
         "invalid args `record` for command `take_rec`: invalid length 1, expected struct Rec with 2 elements"},
        {"take_rec", Json{{"record", Json::array({"x", nullptr, 1})}},
         "invalid args `record` for command `take_rec`: invalid length 3, expected fewer elements in array"},
        {"take_rec", Json{{"record", Json::object({{"b", "y"}})}},
         "invalid args `record` for command `take_rec`: missing field `a`"},
        {"take_list", Json{{"paths", "a"}},
         "invalid args `paths` for command `take_list`: invalid type: string \"a\", expected a sequence"},
    };
    // The error is read only after the call is known to have been refused, and the payload is
    // printed so that a failing row can be recognised.
    for (const auto& c : cases) {
        auto r = call(c.cmd, c.payload);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.cmd << " " << c.payload.dump();
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r.ok()) << c.cmd << " " << c.payload.dump() << ": " << (r.ok() ? "" : r.error());
        }
    }
}

TEST_F(DispatcherTest, RecordsAsArraysAndOptionalKeys) {
    auto arr = call("take_rec", Json{{"record", Json::array({"x", "y"})}});
    auto obj = call("take_rec", Json{{"record", Json{{"a", "x"}, {"b", "y"}}}});
    ASSERT_TRUE(arr.ok() && obj.ok());
    EXPECT_EQ(*arr, *obj);
    // A wrong key is ignored and the optional argument is absent.
    auto wrong = call("take_opt", Json{{"manifest_path", "/a.json"}});
    ASSERT_TRUE(wrong.ok());
    EXPECT_TRUE(wrong->is_null());
    // A key that is present with null means the same as no key at all, for an optional argument.
    auto null = call("take_opt", Json{{"manifestPath", nullptr}});
    ASSERT_TRUE(null.ok());
    EXPECT_TRUE(null->is_null());
}

TEST_F(DispatcherTest, StrictArgumentsNameAKeyNoHandlerReads) {
    // Ignored by default, as the window does ...
    ASSERT_TRUE(call("take_opt", Json{{"manifest_path", "/a.json"}}).ok());
    // ... and named under the strict mode the page's contract test runs with.
    table_.set_strict_args(true);
    auto wrong = call("take_opt", Json{{"manifest_path", "/a.json"}});
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(),
              "invalid args `manifest_path` for command `take_opt`: the command takes no such key");
    EXPECT_TRUE(call("take_opt", Json{{"manifestPath", "/a.json"}}).ok());
    EXPECT_TRUE(call("take_opt", Json::object()).ok());
}

TEST_F(DispatcherTest, BytesPayloadAndUnknownNames) {
    // The last argument marks the call as one with a bytes payload. No key can be read from that,
    // and the refusal says so instead of calling the key missing.
    auto r = table_.call("take_text", Json(), app_, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "invalid args `message` for command `take_text`: command take_text expected a value for key message "
              "but the IPC call used a bytes payload");
    auto u = call("copy_file", Json::object());
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error(), "Command copy_file not found");
}

TEST_F(DispatcherTest, DuplicateRegistrationFails) {
    // The fixture's constructor has already added this name. A second registration has to throw,
    // so that a clash is noticed at start-up and one handler does not quietly hide another.
    EXPECT_THROW(table_.add("take_text", Runs::Sync, nullptr), std::logic_error);
}

// A handler that throws while it holds the storage lock may have left the data half changed. Later
// calls that need the lock are therefore refused, while commands that don't touch it go on
// working.
TEST(PoisonMutex, AFailureWhileHoldingPoisonsForGood) {
    shell::StateRegistry state;
    // The folder need not exist: the handlers below take the lock but never read or write through
    // the storage.
    auto storage = std::make_shared<storage::SharedStorage>(storage::Storage{"/nonexistent"});
    state.manage(storage);
    shell::AppHandle app(&state, nullptr, nullptr);
    CommandTable t;
    t.add("crash_inside", Runs::Sync, [](const Args&, const shell::AppHandle& h) -> Reply {
        // The guard is still alive when the exception is thrown, so it is destroyed while the
        // stack unwinds, and that is the case that marks the lock. The exception itself must end
        // as a failed reply and not leave the table.
        auto g = h.try_state<storage::SharedStorage>()->lock();
        throw std::runtime_error("boom");
    });
    t.add("needs_storage", Runs::Sync, [](const Args&, const shell::AppHandle& h) -> Reply {
        auto g = h.try_state<storage::SharedStorage>()->lock_or_error();
        if (!g) return util::err(g.error());
        return Json("ok");
    });
    t.add("no_storage", Runs::Sync, [](const Args&, const shell::AppHandle&) -> Reply { return Json("fine"); });
    EXPECT_TRUE(t.call("needs_storage", Json::object(), app).ok());
    EXPECT_FALSE(t.call("crash_inside", Json::object(), app).ok());
    // Asked twice, because the first refusal must not clear the mark.
    for (int i = 0; i < 2; ++i) {
        auto r = t.call("needs_storage", Json::object(), app);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
    }
    EXPECT_TRUE(t.call("no_storage", Json::object(), app).ok());
}

TEST(DispatcherAsync, RepliesComeInCompletionOrder) {
    shell::StateRegistry state;
    shell::AppHandle app(&state, nullptr, nullptr);
    CommandTable t;
    t.add("sleep_ms", Runs::Async, [](const Args& a, const shell::AppHandle&) -> Reply {
        const auto ms = a.get<uint64_t>("ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return Json(ms);
    });
    // Four workers for three calls, so none waits for a free thread and the order depends on the
    // sleeping times alone. Sent as 300, 10 and 150, the replies come as 10, 150 and 300.
    util::ThreadPool pool(4);
    std::mutex mu;
    std::vector<uint64_t> order;
    for (uint64_t ms : {300, 10, 150}) {
        // The responder refers to the mutex and the list, and it may run on any worker. Both are
        // declared after the pool and so are destroyed before it, which is why the test has to
        // wait for the pool before it ends.
        commands::Request req{"sleep_ms", Json{{"ms", ms}}, false, [&](bool ok, const Json& v) {
                                  ASSERT_TRUE(ok);
                                  // The workers' replies can overlap, so the list is changed under
                                  // the lock.
                                  std::lock_guard<std::mutex> lk(mu);
                                  order.push_back(v.get<uint64_t>());
                              }};
        ASSERT_TRUE(t.dispatch(std::move(req), app, pool));
    }
    pool.wait_idle();
    EXPECT_EQ(order, (std::vector<uint64_t>{10, 150, 300}));
}

// A gate that ordered commands wait at until the test opens it.
struct LaneGate {
    // One condition variable serves both directions: the test waits for arrivals and the commands
    // wait for the opening. Hence notify_all, as waking a single waiter could pick the wrong side.
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    size_t waiting = 0;
    // The arrival is counted and announced before the wait, so the test can tell that the command
    // is really inside its handler. The count is never lowered: it says how many have arrived, not
    // how many are still waiting.
    void hold() {
        std::unique_lock<std::mutex> lk(mu);
        ++waiting;
        cv.notify_all();
        cv.wait(lk, [this] { return open; });
    }
    // Waits until `n` calls wait at the gate (a bound on a hang).
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(60), [&] { return waiting >= n; });
    }
    // The gate stays open from here on, so a call that arrives later passes straight through.
    void release() {
        std::lock_guard<std::mutex> lk(mu);
        open = true;
        cv.notify_all();
    }
};

// What the replies did, in the order they came.
struct Replies {
    // Guards the list, since replies arrive on worker threads while the test's own thread looks
    // for them.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> seen;
    // The responder records its label whatever the outcome. It keeps a pointer to this object,
    // which therefore has to outlive all the calls it was handed to.
    commands::Responder of(const std::string& what) {
        return [this, what](bool, const Json&) {
            std::lock_guard<std::mutex> lk(mu);
            seen.push_back(what);
            cv.notify_all();
        };
    }
    // The list is searched from the start each time, so a reply that came before the wait is found
    // too. After 60 seconds it returns false, which turns a hang into a failed check.
    bool wait_for(const std::string& what) {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(60),
                           [&] { return std::find(seen.begin(), seen.end(), what) != seen.end(); });
    }
    // Returns a copy made under the lock, so the caller can go through it freely.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lk(mu);
        return seen;
    }
};

// Calls of one lane run one at a time, in the order they were sent, and so
// do their replies: a write waits for the read before it, the read after it
// sees it. A call in another lane, an async one and a sync one go on while
// the lane is held.
TEST(DispatcherOrdered, ALaneKeepsItsOrderAndHoldsUpNothingElse) {
    shell::StateRegistry state;
    shell::AppHandle app(&state, nullptr, nullptr);
    LaneGate gate;
    std::mutex mu;
    std::string file;  // what the lane's "file" holds
    // inside is the number of lane calls running now, and most is the highest it ever was. If two
    // calls of the lane overlapped at any moment, most would be 2 or more at the end.
    int inside = 0, most = 0;
    CommandTable t;
    auto enter = [&] {
        std::lock_guard<std::mutex> lk(mu);
        most = std::max(most, ++inside);
    };
    auto leave = [&] {
        std::lock_guard<std::mutex> lk(mu);
        --inside;
    };
    // The gate is waited at without holding mu. Otherwise the test could block on that mutex, and
    // the count would no longer show an overlapping call.
    t.add("held_read", Lane::presets, [&](const Args&, const shell::AppHandle&) -> Reply {
        enter();
        gate.hold();
        leave();
        return Json(nullptr);
    });
    // The inner block gives mu back before leave takes it again; a std::mutex must not be locked
    // twice by one thread. The text is also fetched under the lock, and the guard frees it if that
    // throws.
    t.add("write", Lane::presets, [&](const Args& a, const shell::AppHandle&) -> Reply {
        enter();
        {
            std::lock_guard<std::mutex> lk(mu);
            file = a.get<std::string>("text");
        }
        leave();
        return Json(nullptr);
    });
    // Lowers the count by hand because it already holds mu, and calling leave here would lock it a
    // second time. The file's text is copied into the reply under the same lock.
    t.add("read", Lane::presets, [&](const Args&, const shell::AppHandle&) -> Reply {
        enter();
        std::lock_guard<std::mutex> lk(mu);
        --inside;
        return Json(file);
    });
    t.add("other_lane", Lane::usage, [](const Args&, const shell::AppHandle&) -> Reply { return Json(nullptr); });
    t.add("async", Runs::Async, [](const Args&, const shell::AppHandle&) -> Reply { return Json(nullptr); });
    t.add("sync", Runs::Sync, [](const Args&, const shell::AppHandle&) -> Reply { return Json(nullptr); });

    // With two workers, the held command can occupy one and the other must serve everything else.
    // If waiting calls of the lane took up workers as well, the other commands would never get
    // their turn.
    util::ThreadPool pool(2, 16);
    Replies replies;
    std::string read_back;
    // The ASSERT leaves just this lambda and not the test, but the failure is recorded all the
    // same.
    auto send = [&](const std::string& name, Json args, commands::Responder r) {
        ASSERT_TRUE(t.dispatch(commands::Request{name, std::move(args), false, std::move(r)}, app, pool));
    };
    send("held_read", Json::object(), replies.of("held_read"));
    // The first command has to be inside its handler before anything else is sent. From here until
    // the release, the lane is known to be busy.
    ASSERT_TRUE(gate.wait_for(1));
    // The twenty writes pile up behind the held read. Each must be accepted at once, since the
    // test's thread opens the gate only after it has sent them all.
    for (int i = 0; i < 20; ++i) send("write", Json{{"text", "v" + std::to_string(i)}}, replies.of("write"));
    // Keeps the value before the reply is recorded. The test looks at read_back only after the
    // lane and the pool are done, so the string needs no lock.
    send("read", Json::object(), [&](bool, const Json& v) {
        read_back = v.get<std::string>();
        replies.of("read")(true, v);
    });
    send("other_lane", Json::object(), replies.of("other_lane"));
    send("async", Json::object(), replies.of("async"));
    send("sync", Json::object(), replies.of("sync"));
    // These three replies arrive while the gate is still closed. That they come at all is the
    // proof that the lane holds up nothing outside it.
    EXPECT_TRUE(replies.wait_for("other_lane"));
    EXPECT_TRUE(replies.wait_for("async"));
    EXPECT_TRUE(replies.wait_for("sync"));
    // A wait of zero asks without waiting, and the answer has to be no as long as the gate is
    // closed.
    EXPECT_FALSE(t.wait_ordered(std::chrono::milliseconds(0))) << "the held lane is not done";

    gate.release();
    EXPECT_TRUE(t.wait_ordered(std::chrono::seconds(60)));
    // After the lane has run dry the pool is waited for too, so that no worker is still using the
    // test's local variables.
    pool.wait_idle();
    // The other commands' replies may fall anywhere in between, so they are filtered out and only
    // the lane's own order is compared: one held read, twenty writes and one read, 22 in all. The
    // last write stored "v19", and the read sent after it must see that.
    std::vector<std::string> lane;
    for (const auto& r : replies.all())
        if (r == "held_read" || r == "write" || r == "read") lane.push_back(r);
    std::vector<std::string> expected{"held_read"};
    expected.insert(expected.end(), 20, "write");
    expected.push_back("read");
    EXPECT_EQ(lane, expected);
    EXPECT_EQ(read_back, "v19");
    EXPECT_EQ(most, 1) << "two calls of one lane ran at once";
}

TEST(DispatcherOrdered, AnOrderedCommandNeedsItsLane) {
    CommandTable t;
    // Without a lane there is no queue whose order could be kept, so the table has to refuse this
    // at registration and not at the first call.
    EXPECT_THROW(t.add("no_lane", Runs::Ordered, nullptr), std::logic_error);
}

// The whole catalogue as the page sees it: every name, how it runs, and the
// keys it extracts in order with the kind each one needs. The kinds are
// checked through the refusal a wrong-typed value gets, so a command that
// reads its keys in another order or as another kind fails here.
TEST(Catalogue, EveryCommandWithItsKeysAndKinds) {
    // Required and optional kinds are separate because the missing-key check applies only to the
    // required ones. For a wrong type, both give the same text.
    enum Kind { Text, OptText, Texts, Bool, OptBool, U32, U64, Record, Records };
    struct Arg {
        const char* key;
        Kind kind;
        const char* record = nullptr;  // record name for Record kinds
    };
    // Where a command runs: on the thread that read the call, on the pool,
    // or on the pool in the order of its lane.
    struct How {
        Runs runs;
        std::optional<Lane> lane;
    };
    // The keys stand in the order the handler reads them. That order is part of the check, as a
    // refusal names the first key that can't be read.
    struct Row {
        const char* name;
        How how;
        std::vector<Arg> args;
    };
    // Short names keep the table below readable. Commands with the same lane wait for each other;
    // those marked A have no order among themselves.
    const How S{Runs::Sync, std::nullopt};
    const How A{Runs::Async, std::nullopt};
    const How P{Runs::Ordered, Lane::presets};
    const How C{Runs::Ordered, Lane::config};
    const How U{Runs::Ordered, Lane::usage};
    const How G{Runs::Ordered, Lane::settings};
    const How L{Runs::Ordered, Lane::log};
    const How V{Runs::Ordered, Lane::previews};
    // A new command needs a row here and a higher count below. A command that moves to another
    // lane, or changes the order of its keys, needs its row changed.
    const std::vector<Row> rows = {
        {"exit_app", S, {}},
        {"get_app_version", S, {}},
        {"debug_log", L, {{"message", Text}}},
        {"debug_log_info", L, {{"component", Text}, {"info", Text}}},
        {"debug_log_warning", L, {{"warning", Text}}},
        {"debug_log_error", L, {{"component", Text}, {"error", Text}}},
        {"debug_log_performance", L, {{"operation", Text}, {"durationMs", U64}}},
        {"get_debug_log_path", L, {}},
        {"is_debug_enabled", L, {}},
        {"enable_debug_logging", L, {}},
        {"disable_debug_logging", L, {}},
        {"get_debug_logs", L, {}},
        {"clear_debug_logs_with_message", L, {{"message", Text}}},
        {"generate_debug_report", A, {{"userDescription", Text}}},
        {"load_film_presets", P, {}},
        {"save_film_preset", P, {{"preset", Record, "FilmPreset"}}},
        {"delete_film_preset", P, {{"id", Text}}},
        {"load_lens_presets", P, {}},
        {"save_lens_preset", P, {{"preset", Record, "LensPreset"}}},
        {"delete_lens_preset", P, {{"id", Text}}},
        {"load_camera_presets", P, {}},
        {"save_camera_preset", P, {{"preset", Record, "CameraPreset"}}},
        {"delete_camera_preset", P, {{"id", Text}}},
        {"load_custom_config", C, {}},
        {"save_custom_config", C, {{"config", Text}}},
        {"get_usage_store", U, {}},
        {"set_preset_pinned", U, {{"kind", Text}, {"key", Text}, {"pinned", Bool}}},
        {"record_preset_usage", U, {{"record", Record, "UsageRecord"}}},
        {"clear_preset_usage", U, {}},
        {"export_backup", A, {{"path", Text}, {"options", Record, "BackupExportOptions"}}},
        {"preview_backup", A, {{"path", Text}}},
        {"import_backup", A, {{"path", Text}}},
        {"import_backup_with_decisions", A, {{"path", Text}, {"decisions", Records}}},
        {"load_manifest", A, {{"manifestPath", OptText}}},
        {"write_results", A, {{"results", Record, "Results"}, {"outputPath", OptText}}},
        {"update_lock_file", A, {{"path", Text}}},
        {"remove_lock_file", A, {{"path", Text}}},
        {"cleanup_manifest_artifacts", A, {{"manifestPath", Text}}},
        {"get_file_stats", A, {{"path", Text}}},
        {"load_image_path", A, {{"path", Text}}},
        {"write_metadata", A, {{"photoPaths", Texts}, {"metadata", Record, "PhotoMetadata"}}},
        {"clear_kelvra_metadata", A, {{"photoPaths", Texts}, {"includeIso", OptBool}, {"includeLens", OptBool}}},
        {"check_exiftool", A, {}},
        {"ensure_exiftool", A, {}},
        {"get_exiftool_version", A, {}},
        {"get_preview", A, {{"path", Text}, {"targetPx", U32}}},
        {"generate_previews", A, {{"paths", Texts}, {"targetPx", U32}, {"session", Text}}},
        {"get_preview_cache_info", V, {}},
        {"clear_preview_cache", V, {}},
        {"convert_to_dng", A, {{"inputPath", Text}, {"outputPath", Text}}},
        {"convert_multiple_to_dng", A, {{"inputPaths", Texts}, {"outputDir", Text}}},
        {"account_login", A, {{"email", Text}, {"password", Text}}},
        {"account_register", A, {{"email", Text}, {"password", Text}, {"firstName", Text}, {"lastName", Text}}},
        {"account_session_check", A, {}},
        {"account_deactivate_device", A, {{"deviceId", Text}}},
        {"account_logout", A, {}},
        {"get_account_session", G, {}},
        {"sync_now", A, {}},
        {"get_sync_status", G, {}},
        {"reset_sync_state", G, {}},
        {"check_for_updates", A, {{"force", OptBool}}},
        {"download_update", A, {{"url", Text}, {"filename", OptText}, {"sha256", OptText}}},
        {"get_update_prefs", G, {}},
        {"set_update_channel", G, {{"channel", Text}}},
        {"skip_update_version", G, {{"version", Text}}},
        {"clear_skipped_update", G, {}},
        {"open_update_file", A, {{"path", Text}}},
        {"reveal_update_file", A, {{"path", Text}}},
    };

    commands::CommandTable table;
    commands::register_all(table);
    ASSERT_EQ(rows.size(), 68u);
    // The count finds a command that was registered without a row. The opposite, a row without a
    // command, is found by the contains check in the loop.
    EXPECT_EQ(table.size(), 68u);
    // Only the two that touch nothing but memory run on the thread that
    // reads the calls; whatever reads or writes a file, takes the storage
    // lock, runs a tool or reaches the network runs on the workers.
    std::vector<std::string> sync;
    for (const auto& r : rows)
        if (r.how.runs == Runs::Sync) sync.push_back(r.name);
    EXPECT_EQ(sync, (std::vector<std::string>{"exit_app", "get_app_version"}));

    // A value of each kind that extraction accepts, so the next key is reached.
    auto valid = [](const Arg& a) -> Json {
        // The values only need to pass extraction. An empty list serves both for texts and for
        // records, as it has no elements that could be of the wrong type.
        switch (a.kind) {
            case Text: case OptText: return "x";
            case Texts: case Records: return Json::array();
            case Bool: case OptBool: return true;
            case U32: case U64: return 1;
            case Record: return Json{{"status", "success"}, {"timestamp", "t"}};  // only write_results needs one
        }
        return nullptr;
    };
    auto expected = [](const Arg& a) -> std::string {
        // The wording the dispatcher uses for each kind. Records are named by their type, so a
        // handler that extracts another record fails even if the key is the same.
        switch (a.kind) {
            case Text: case OptText: return "a string";
            case Texts: case Records: return "a sequence";
            case Bool: case OptBool: return "a boolean";
            case U32: return "u32";
            case U64: return "u64";
            case Record: return std::string("struct ") + a.record;
        }
        return "";
    };

    shell::StateRegistry state;
    // Neither state nor window stands behind this handle. That is enough, because no call in the
    // loop carries a complete set of valid keys, so each is refused during extraction.
    shell::AppHandle app(&state, nullptr, nullptr);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(table.contains(r.name));
        EXPECT_EQ(table.runs(r.name), r.how.runs);
        EXPECT_EQ(table.lane(r.name), r.how.lane);
        if (r.args.empty()) continue;  // running them would do their work
        // Built by a lambda that is called on the spot with the first key. With a bytes payload no
        // key can be read, so the first one is the one the refusal has to name.
        const std::string prefix = [&](const char* key) {
            return std::string("invalid args `") + key + "` for command `" + r.name + "`: ";
        }(r.args[0].key);
        auto bytes = table.call(r.name, Json(nullptr), app, true);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error(), prefix + "command " + r.name + " expected a value for key " + r.args[0].key +
                                     " but the IPC call used a bytes payload");
        // Grows by one valid key per round. For account_login the calls carry nothing, then email
        // as 7, then a valid email with no password, and last a valid email with password as 7.
        Json payload = Json::object();
        for (const auto& a : r.args) {
            const std::string head = std::string("invalid args `") + a.key + "` for command `" + r.name + "`: ";
            const bool optional = a.kind == OptText || a.kind == OptBool;
            // Leaving out an optional key is not refused, so the handler would run with what it
            // has. That step is therefore skipped for those.
            if (!optional) {
                auto missing = table.call(r.name, payload, app);
                ASSERT_FALSE(missing) << a.key;
                EXPECT_EQ(missing.error(), head + "command " + r.name + " missing required key " + a.key);
            }
            // Numbers are the right type for the integer kinds, so they get a boolean.
            const bool numeric = a.kind == U32 || a.kind == U64;
            Json wrong = payload;
            // 7 is wrong for text, lists, booleans and records alike, so a single value covers all
            // kinds but the numeric ones.
            wrong[a.key] = numeric ? Json(false) : Json(7);
            auto typed = table.call(r.name, wrong, app);
            ASSERT_FALSE(typed) << a.key;
            EXPECT_EQ(typed.error(), head + "invalid type: " + (numeric ? "boolean `false`" : "integer `7`") +
                                         ", expected " + expected(a));
            // Added only after both refusals were checked. The next key can be reached only if
            // this one is accepted.
            payload[a.key] = valid(a);
        }
    }
    // The names the page calls for features the app does not have.
    for (const char* unknown : {"copy_file", "apply_file_rename", "extract_photo_metadata", "generate_rename_preview",
                                "clear_all_metadata", "is_lightroom_plugin_installed", "get_installed_plugin_version",
                                "install_lightroom_plugin", "uninstall_lightroom_plugin", "Exit_app", ""})
        EXPECT_FALSE(table.contains(unknown)) << unknown;
}

TEST(DebugDuration, Notation) {
    using std::chrono::nanoseconds;
    // The unit is the largest one that leaves at least 1 before the point, and seconds are the
    // upper end: 61.005 s does not become minutes. Zeros at the end of the fraction are dropped
    // but those inside it stay, so 1050 ms gives "1.05s" and 999 ms stays "999ms". Zero is written
    // in nanoseconds.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0ns"},
        {999'000'000, "999ms"},
        {1'000'000'000, "1s"},
        {1'234'000'000, "1.234s"},
        {61'005'000'000, "61.005s"},
        {1'050'000'000, "1.05s"},
        {245'030'000, "245.03ms"},
        {812'000, "812\u00b5s"},
        {17, "17ns"},
    };
    for (const auto& [ns, text] : cases) EXPECT_EQ(commands::debug::format_duration(nanoseconds(ns)), text);
}

}  // namespace

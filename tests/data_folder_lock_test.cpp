// Two windows of the app on one data folder, and commands on several
// threads of one: the data folder's lock keeps every store change, and a
// change that could not be kept never answers "ok".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/families.hpp"
#include "storage/folder_lock.hpp"
#include "storage/storage.hpp"
#include "support/bridge.hpp"
#include "support/preset_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Bridge;
using testing_support::TempDir;

using testing_support::data_folder_of;
using testing_support::film_json;

TEST(DataFolderLock, TwoBridgesOnOneHomeKeepEveryPin) {
    TempDir home;
    constexpr int kPins = 300;
    Bridge a(home.path());
    Bridge b(home.path());
    // Both are up before either starts.
    ASSERT_TRUE(a.call("get_app_version").ok);
    ASSERT_TRUE(b.call("get_app_version").ok);

    std::barrier start(2);
    std::vector<std::string> failures[2];
    auto pin_all = [&](Bridge& bridge, int who) {
        start.arrive_and_wait();
        std::vector<long> ids;
        // Sent ahead of the replies, so the two keep writing at once.
        for (int i = 0; i < kPins; ++i)
            ids.push_back(bridge.send("set_preset_pinned",
                                      json{{"kind", "film"}, {"key", "w" + std::to_string(who) + "-" + std::to_string(i)},
                                           {"pinned", true}}));
        for (long id : ids) {
            auto r = bridge.wait_reply(id, std::chrono::seconds(600));
            if (!r.ok) failures[who].push_back(r.error());
        }
    };
    std::thread ta([&] { pin_all(a, 0); });
    std::thread tb([&] { pin_all(b, 1); });
    ta.join();
    tb.join();
    EXPECT_TRUE(failures[0].empty()) << failures[0].front();
    EXPECT_TRUE(failures[1].empty()) << failures[1].front();

    auto store = a.call("get_usage_store");
    ASSERT_TRUE(store.ok) << store.error();
    const auto& pinned = store.value["pinned"]["film"];
    std::set<std::string> keys;
    for (const auto& k : pinned) keys.insert(k.get<std::string>());
    EXPECT_EQ(pinned.size(), 2u * kPins);
    EXPECT_EQ(keys.size(), 2u * kPins);
    for (int who = 0; who < 2; ++who)
        for (int i = 0; i < kPins; ++i)
            EXPECT_TRUE(keys.count("w" + std::to_string(who) + "-" + std::to_string(i))) << who << " " << i;
    // Nothing but the store and the lock file beside it: no work file left.
    for (const auto& e : fs::directory_iterator(data_folder_of(home.path()))) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "usage.json" || name == "kelvra.lock" || name == "presets") << name;
    }
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
}

TEST(DataFolderLock, TwoBridgesSavingOneNewNameGetTwoPresets) {
    TempDir home;
    Bridge a(home.path());
    Bridge b(home.path());
    ASSERT_TRUE(a.call("get_app_version").ok);
    ASSERT_TRUE(b.call("get_app_version").ok);
    constexpr int kRounds = 20;
    std::barrier start(2);
    std::vector<std::string> ids[2];
    std::vector<std::string> failures;
    std::mutex failures_mu;
    auto save_all = [&](Bridge& bridge, int who) {
        for (int round = 0; round < kRounds; ++round) {
            start.arrive_and_wait();
            auto r = bridge.call("save_film_preset",
                                 json{{"preset", film_json("film_" + std::to_string(who) + std::to_string(round), "Shared")}});
            if (r.ok) {
                ids[who].push_back(r.value["id"].get<std::string>());
            } else {
                std::lock_guard<std::mutex> g(failures_mu);
                failures.push_back(r.error());
            }
        }
    };
    std::thread ta([&] { save_all(a, 0); });
    std::thread tb([&] { save_all(b, 1); });
    ta.join();
    tb.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    std::set<std::string> all(ids[0].begin(), ids[0].end());
    all.insert(ids[1].begin(), ids[1].end());
    EXPECT_EQ(all.size(), 2u * kRounds) << "two saves answered with one file";
    auto list = a.call("load_film_presets");
    ASSERT_TRUE(list.ok);
    std::set<std::string> listed;
    for (const auto& p : list.value) {
        EXPECT_EQ(p["name"], "Shared");
        listed.insert(p["id"].get<std::string>());
    }
    EXPECT_EQ(listed, all);
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
}

// The commands as worker threads would run them, on one shared storage.
TEST(DataFolderLock, UsageChangesFromManyThreadsAreAllKept) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "data");
    shell::StateRegistry state;
    state.manage(std::make_shared<storage::SharedStorage>(storage::Storage{tmp.path() / "data"}));
    shell::AppHandle app(&state, nullptr, nullptr);
    commands::CommandTable table;
    commands::register_usage(table);
    constexpr int kThreads = 8, kEach = 40;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string key = std::to_string(t) + "-" + std::to_string(i);
                const bool pin = table.call("set_preset_pinned", json{{"kind", "lens"}, {"key", key}, {"pinned", true}}, app).ok();
                const bool count =
                    table.call("record_preset_usage", json{{"record", {{"camera_key", "c"}, {"lens_keys", {key}}}}}, app)
                        .ok();
                if (!pin || !count) ++failed;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failed.load(), 0);
    auto store = table.call("get_usage_store", json::object(), app);
    ASSERT_TRUE(store.ok());
    EXPECT_EQ((*store)["pinned"]["lens"].size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ((*store)["usage"]["lens"].size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ((*store)["usage"]["camera"]["c"]["count"], kThreads * kEach);
}

// A writer that does not take the lock (an older version) creates the name
// a save found free: the save takes the next free name, and the other file
// stays as that writer left it.
TEST(DataFolderLock, ANewNameTakenAfterTheListingIsNeverReplaced) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "presets");
    const storage::Storage st{tmp.path()};
    storage::PresetFolder folder(st, true);
    ASSERT_EQ(folder.target_path("film", "", "Shared").path, tmp.path() / "presets" / "film_Shared.txt");
    testing_support::write_file(tmp.path() / "presets" / "film_Shared.txt", "Preset Name: Shared\nISO: 100\n");
    auto p = util::json::from_value<models::film::FilmPreset>(film_json("film_1", "Shared"));
    ASSERT_TRUE(p.ok()) << p.error();
    auto written = folder.save(*p);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, tmp.path() / "presets" / "film_Shared_2.txt");
    EXPECT_EQ(testing_support::read_file(tmp.path() / "presets" / "film_Shared.txt"), "Preset Name: Shared\nISO: 100\n");
}

TEST(DataFolderLock, AHolderElsewhereIsWaitedForThenRefusedWithAClearText) {
    TempDir tmp;
    // Another process's hold: a hold opens the file anew, and a lock on
    // another opening of the file excludes this one as another process's would.
    auto other = storage::FolderLock::acquire(tmp.path());
    ASSERT_TRUE(other.ok() && other->held());
    auto refused = storage::FolderLock::acquire(tmp.path(), std::chrono::milliseconds(50));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("Failed to lock the data folder: another window of the app", 0), 0u)
        << refused.error();

    storage::SharedStorage shared(storage::Storage{tmp.path()});
    EXPECT_FALSE(shared.lock_or_error(std::chrono::milliseconds(50)).ok());
    // The storage mutex is not left held by the failed try.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        storage::FolderLock gone = std::move(other).value();
    });
    auto got = shared.lock_or_error(std::chrono::seconds(60));
    release.join();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ((*got)->base_dir, tmp.path());
}

// Each store has a lock of its own: a backup's hold of the catalogue keeps
// no pin or preference change waiting, while two changes of one store still
// exclude each other.
TEST(DataFolderLock, TheStoresAreLockedApart) {
    TempDir tmp;
    using storage::Store;
    auto catalogue = storage::FolderLock::acquire(tmp.path(), Store::Catalogue);
    ASSERT_TRUE(catalogue.ok() && catalogue->held());
    for (Store other : {Store::Usage, Store::Account, Store::UpdatePrefs}) {
        auto got = storage::FolderLock::acquire(tmp.path(), other, std::chrono::milliseconds(50));
        ASSERT_TRUE(got.ok()) << static_cast<int>(other) << ": " << got.error();
        EXPECT_TRUE(got->held());
        EXPECT_FALSE(storage::FolderLock::acquire(tmp.path(), other, std::chrono::milliseconds(50)).ok())
            << static_cast<int>(other);
    }
    EXPECT_FALSE(storage::FolderLock::acquire(tmp.path(), Store::Catalogue, std::chrono::milliseconds(50)).ok());
}

TEST(DataFolderLock, ALockFileReplacedWhileWaitingIsTakenAnew) {
    TempDir tmp;
    const fs::path file = tmp.path() / storage::kLockFileName;
    auto other = storage::FolderLock::acquire(tmp.path());
    ASSERT_TRUE(other.ok() && other->held());
    std::thread swap([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Removed under the holder: whoever locks the old file now locks
        // nothing the others open.
        fs::remove(file);
        storage::FolderLock gone = std::move(other).value();
    });
    auto got = storage::FolderLock::acquire(tmp.path(), std::chrono::seconds(60));
    swap.join();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(got->held());
    ASSERT_TRUE(fs::exists(file));
    // The new file is the one held.
    EXPECT_FALSE(storage::FolderLock::acquire(tmp.path(), std::chrono::milliseconds(50)).ok());
}

TEST(DataFolderLock, AFolderWithoutALockFileThatCanNotHaveOneLocksNothing) {
    // Gone: nobody else can hold its lock either, and the command goes on
    // to fail (or not) on its own terms.
    auto gone = storage::FolderLock::acquire("/nonexistent/folder");
    ASSERT_TRUE(gone.ok()) << gone.error();
    EXPECT_FALSE(gone->held());
}

}  // namespace

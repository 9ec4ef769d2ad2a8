// The back end's own account of a batch run, and the results it writes for
// a run that the page could not end: which photos changed, in the page's
// form, and the lock released.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/batch_run.hpp"
#include "commands/manifest.hpp"
#include "commands/utils.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace run = commands::batch_run;
using nlohmann::json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override { run::reset_for_tests(); }
    void TearDown() override { run::reset_for_tests(); }

    // A manifest of a.jpg, b.jpg (listed twice) and c.jpg with a lock and an
    // output folder, loaded as load_manifest loads it.
    void load() {
        a_ = (dir_ / "a.jpg").string();
        b_ = (dir_ / "b.jpg").string();
        c_ = (dir_ / "c.jpg").string();
        lock_ = (dir_ / "batch.lock").string();
        ASSERT_TRUE(commands::utils::update_lock_file(lock_));
        manifest_ = (dir_ / "manifest.json").string();
        json m = {{"timestamp", "2026-12-16T10:00:00Z"},
                  {"photos", json::array({{{"path", a_}}, {{"path", b_}}, {{"path", c_}}, {{"path", b_}}})},
                  {"session_id", "s-1"},
                  {"output_dir", (dir_ / "out").string()},
                  {"lockFile", lock_}};
        write_file(manifest_, m.dump());
        auto loaded = commands::manifest::load_manifest(manifest_);
        ASSERT_TRUE(loaded) << loaded.error();
        run::manifest_loaded(manifest_, *loaded);
    }
    json results() const { return json::parse(read_file(dir_ / "out" / "results.json")); }

    TempDir dir_;
    std::string a_, b_, c_, lock_, manifest_;
};

TEST_F(BatchRun, NothingToDoWithoutABatchOrWithoutAChangedPhoto) {
    EXPECT_FALSE(run::run_under_way());
    EXPECT_FALSE(run::status().batch);
    load();
    EXPECT_FALSE(run::run_under_way());
    {
        run::Write w({a_});
        EXPECT_TRUE(run::run_under_way()) << "a photo in flight";
        w.failed("ExifTool error");
    }
    EXPECT_FALSE(run::run_under_way()) << "a failed photo did not change";
    const auto o = run::finish("why", false);
    EXPECT_TRUE(o.batch);
    EXPECT_FALSE(o.results_needed);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "results.json"));
    EXPECT_TRUE(fs::exists(lock_)) << "the lock is kept when nothing was reported";
    EXPECT_TRUE(run::finish("why", true).lock_released);
    EXPECT_FALSE(fs::exists(lock_));
}

TEST_F(BatchRun, WritesTheStoppedResultsInThePagesFormAndReleasesTheLock) {
    load();
    {
        run::Write w({a_});
        w.succeeded(json{{"camera_model", "AE-1"}, {"camera_make", "Canon"}});
    }
    {
        run::Write w({b_});
        w.failed("ExifTool error for b.jpg: no");
    }
    // A photo outside the batch is none of its business.
    {
        run::Write w({(dir_ / "other.jpg").string()});
        w.succeeded(json::object());
    }
    ASSERT_TRUE(run::run_under_way());
    const auto o = run::finish(run::asked_to_end_text("SIGTERM"), false);
    EXPECT_TRUE(o.results_written) << o.results_error;
    EXPECT_EQ(o.written, 1u);
    EXPECT_EQ(o.total, 3u);
    EXPECT_EQ(o.results_path, (dir_ / "out" / "results.json").string());
    EXPECT_TRUE(o.lock_released);
    EXPECT_FALSE(fs::exists(lock_));

    const json r = results();
    EXPECT_EQ(r["status"], "error");
    EXPECT_EQ(r["error"], "Stopped after 1 of 3 photos had been written: the system asked the app to end (SIGTERM)");
    EXPECT_EQ(r["session_id"], "s-1");
    EXPECT_TRUE(r["log_file"].is_null());
    EXPECT_EQ(r["timestamp"].get<std::string>().size(), std::string("2026-12-16T10:00:00.000Z").size());
    const json want = json::array({
        {{"original_path", a_}, {"status", "success"}, {"output_path", a_}, {"error", nullptr},
         {"metadata", {{"camera_make", "Canon"}, {"camera_model", "AE-1"}}}},
        {{"original_path", b_}, {"status", "error"}, {"output_path", nullptr}, {"error", "ExifTool error for b.jpg: no"},
         {"metadata", nullptr}},
        {{"original_path", b_}, {"status", "error"}, {"output_path", nullptr}, {"error", "ExifTool error for b.jpg: no"},
         {"metadata", nullptr}},
        {{"original_path", c_}, {"status", "skipped"}, {"output_path", nullptr}, {"error", nullptr},
         {"metadata", nullptr}},
    });
    EXPECT_EQ(r["processed_photos"], want);

    // Done once: a later end writes nothing over them.
    write_file(dir_ / "out" / "results.json", "{}");
    EXPECT_FALSE(run::finish("again", true).results_needed);
    EXPECT_EQ(read_file(dir_ / "out" / "results.json"), "{}");
}

// The window's notice when the page can't come back: shown at once from the
// status, before the results are dealt with, and again from the outcome.
// Until then it says they are being written, never that they could not be
// with no cause; once known, it says what happened to them.
TEST_F(BatchRun, TheNoticeSaysWhatHappenedToTheResultsOnceItIsKnown) {
    load();
    {
        run::Write w({a_});
        w.succeeded(json::object());
    }
    const auto before = run::status();
    ASSERT_TRUE(before.results_needed);
    EXPECT_EQ(run::notice_text(before, true), "Finishing the photo being written…");
    const std::string pending = run::notice_text(before, false);
    EXPECT_EQ(pending, "The batch was stopped after 1 of 3 photos had been written. Writing its results for Lightroom…");
    EXPECT_EQ(pending.find("could not be written"), std::string::npos);

    const auto done = run::finish("the window's page stopped working", true);
    ASSERT_TRUE(done.results_written) << done.results_error;
    EXPECT_EQ(run::notice_text(done, false),
              "The batch was stopped after 1 of 3 photos had been written. The results for Lightroom, which say which "
              "photos changed, are in " +
                  (dir_ / "out" / "results.json").string() + ".");

    // A failure names its cause.
    run::Outcome failed = before;
    failed.results_error = "Failed to write results: No space left on device (os error 28)";
    EXPECT_EQ(run::notice_text(failed, false),
              "The batch was stopped after 1 of 3 photos had been written, and its results for Lightroom could not be "
              "written: Failed to write results: No space left on device (os error 28)");
    EXPECT_EQ(run::notice_text(run::Outcome{}, false), "No batch had been loaded: no photo was changed.");
}

TEST_F(BatchRun, ResultsThePageWroteCountUntilAPhotoChangesAgain) {
    load();
    {
        run::Write w({a_});
        w.succeeded(json::object());
    }
    run::results_written();
    EXPECT_FALSE(run::run_under_way());
    // The same batch loaded again (a page loaded again after a crash) keeps
    // its account: a photo written after the results makes them due again.
    auto again = commands::manifest::load_manifest(manifest_);
    ASSERT_TRUE(again);
    run::manifest_loaded(manifest_, *again);
    {
        run::Write w({c_});
        w.succeeded(json::object());
    }
    run::manifest_loaded(manifest_, *again);
    EXPECT_TRUE(run::run_under_way());
    const auto o = run::finish("the app ended before the run was finished", false);
    EXPECT_TRUE(o.results_written);
    EXPECT_EQ(results()["error"], "Stopped after 2 of 3 photos had been written: the app ended before the run was finished");
}

TEST_F(BatchRun, AStopRefusesNewWritesAndWaitsForTheOneInFlight) {
    load();
    auto w = std::make_unique<run::Write>(std::vector<std::string>{a_});
    ASSERT_FALSE(w->refused());
    run::stop_new_writes();
    {
        run::Write late({b_});
        ASSERT_TRUE(late.refused());
        EXPECT_EQ(*late.refused(), "The app is ending: " + b_ + " was not written");
    }
    EXPECT_EQ(run::writes_in_flight(), 1);
    EXPECT_FALSE(run::wait_for_writes(std::chrono::milliseconds(0)));
    EXPECT_FALSE(run::writes_overdue());
    std::atomic<bool> waited{false};
    std::thread waiter([&] { waited = run::wait_for_writes(); });
    w->succeeded(json::object());
    w.reset();
    waiter.join();
    EXPECT_TRUE(waited);
    const auto o = run::finish("the window was closed", false);
    EXPECT_TRUE(o.results_written);
    EXPECT_EQ(results()["error"], "Stopped after 1 of 3 photos had been written: the window was closed");
}

TEST(BatchRunText, OnePhotoOrMany) {
    EXPECT_EQ(run::stopped_text(0, 1, "x"), "Stopped after 0 of 1 photo had been written: x");
    EXPECT_EQ(run::stopped_text(6, 12, "y"), "Stopped after 6 of 12 photos had been written: y");
}

}  // namespace

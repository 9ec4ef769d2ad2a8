// What the back end knows of the batch run on its own: the manifest last
// loaded, which of its photos write_metadata has changed (or failed on) and
// whether the results and the lock have been dealt with. The page writes
// the results of a run; this is the net under it, for the ways a run ends
// that leave the page no say (a signal it can't answer in time, a page that
// is gone, the window taken down): no photo changed on disk goes
// unreported, short of SIGKILL.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/manifest.hpp"

namespace commands::batch_run {

// The manifest just loaded from `path`. A different batch starts afresh; the
// same one loaded again (a page that was loaded again) keeps what its
// photos went through.
void manifest_loaded(const std::string& path, const models::manifest::Manifest& m);

// Whether `path` is, as written, one of the loaded batch's photos.
bool is_batch_photo(const std::string& path);

// One write_metadata call in flight, from its start to its outcome. Photos
// outside the batch are not looked at; a call made once the run is being
// stopped is refused (refused() gives the text) and changes nothing.
class Write {
public:
    explicit Write(const std::vector<std::string>& paths);
    ~Write();
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;

    const std::optional<std::string>& refused() const { return refused_; }
    // The outcome: the metadata as the page sent it, or the failure's text.
    void succeeded(const nlohmann::json& metadata);
    void failed(const std::string& error);

private:
    std::vector<std::string> paths_;
    std::optional<std::string> refused_;
    bool counted_ = false;
};

// write_results wrote the results: every outcome so far is reported.
void results_written();
// remove_lock_file released `path`.
void lock_released(const std::string& path);

// A run is under way as far as the back end can tell: a photo of the batch
// is being written, or one was changed since the last results were written.
bool run_under_way();
// Photos of the batch being written right now.
int writes_in_flight();

// Writes are in flight past their time limit (a hung tool download).
bool writes_overdue();

// From now on write_metadata writes no photo of the batch.
void stop_new_writes();
// Waits until no write is in flight, at most until the time limit of the
// writes in flight has passed (or `bound`, when given). True when none is.
bool wait_for_writes(std::optional<std::chrono::milliseconds> bound = std::nullopt);

// What the net did.
struct Outcome {
    bool batch = false;             // a manifest had been loaded
    size_t total = 0;               // photos of the batch, each file once
    size_t written = 0;             // photos written in this batch
    bool results_needed = false;    // photos were changed and not reported
    bool results_written = false;   // the net wrote them now
    std::string results_path;       // where (when written)
    std::string results_error;      // why not (when they could not be)
    bool lock_released = false;     // the net removed the lock now
};

// Ends the batch for a run that can't go on: no new write starts; once the
// writes in flight are done (see wait_for_writes), results that tell the
// plug-in which photos changed are written, with `why` as their error
// ("Stopped after 6 of 12 photos had been written: {why}"), when photos
// were changed and not reported; and, with `release_lock`, or whenever
// results were written, the batch's lock is removed. Safe to call more than
// once: what was done is not done again.
Outcome finish(const std::string& why, bool release_lock);

// What finish() would find now, with nothing done.
Outcome status();

// "Stopped after {written} of {total} photo(s) had been written: {why}".
std::string stopped_text(size_t written, size_t total, const std::string& why);
// The `why` of a run stopped by a signal: "the system asked the app to end
// (SIGTERM)". The page is given it too, and says the same.
std::string asked_to_end_text(const std::string& signal_name);

// What the window says of the batch when the app can't go on, from an
// outcome of finish() or status(): `finishing` while a photo is still being
// written. An outcome that needs results which are neither written nor
// failed yet (status(), before finish() has run) says they are being
// written, never that they could not be.
std::string notice_text(const Outcome& o, bool finishing);

// Forgets everything (tests).
void reset_for_tests();

}  // namespace commands::batch_run

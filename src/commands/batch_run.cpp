/*
 * Tracks one loaded batch in a single mutex-guarded State: which photos belong to it, what each
 * write came to, and whether results and lock are still owed. manifest_loaded fills it, a Write
 * object brackets each metadata write and records its outcome, and results_written and
 * lock_released mark what others have dealt with. To end a run, call stop_new_writes, then
 * wait_for_writes, then finish, which writes the missing results and removes the lock. The text
 * functions turn the resulting Outcome into words for the user.
 */
#include "commands/batch_run.hpp"

#include <time.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/exiftool_batch.hpp"
#include "commands/manifest.hpp"
#include "commands/metadata.hpp"
#include "commands/utils.hpp"

namespace commands::batch_run {

namespace {

using models::manifest::Manifest;
using models::manifest::PhotoStatus;
using models::manifest::ProcessedPhoto;
using models::manifest::Results;
using models::manifest::ResultStatus;
using SteadyClock = std::chrono::steady_clock;

// Beyond a write's own time limit: ExifTool's grace after an interrupt, and
// the reply's way back.
constexpr std::chrono::seconds kWriteMargin{30};

// metadata has meaning when ok is true, error when it is false; entries_of reads just the one that
// applies.
struct PhotoOutcome {
    bool ok = false;
    nlohmann::json metadata;
    std::string error;
};

// mu guards every other field except changed, which is signalled when a counted write ends.
struct State {
    std::mutex mu;
    std::condition_variable changed;
    bool loaded = false;
    std::string manifest_path;
    Manifest manifest;
    std::vector<std::string> photos;  // each file once, in batch order
    std::unordered_set<std::string> members;
    // Keyed by the path as the manifest gives it. A photo without an entry has no recorded outcome
    // and is reported as skipped.
    std::unordered_map<std::string, PhotoOutcome> outcomes;
    bool unreported = false;  // a photo was changed since the last results
    bool lock_done = false;
    // Counts Write objects, not photos: one call that writes three photos of the batch adds one.
    int in_flight = 0;
    SteadyClock::time_point writes_end{};  // the latest time limit of the writes in flight
    bool stopping = false;
};

State& state() {
    static State s;
    return s;
}

// Photo paths must agree in order as well as in number. When this returns true the manifest
// already held stays in place, and with it the outcomes recorded so far.
bool same_batch(const State& s, const std::string& path, const Manifest& m) {
    if (!s.loaded || s.manifest_path != path) return false;
    const Manifest& o = s.manifest;
    if (o.timestamp != m.timestamp || o.session_id != m.session_id || o.photos.size() != m.photos.size()) return false;
    for (size_t i = 0; i < m.photos.size(); ++i)
        if (o.photos[i].path != m.photos[i].path) return false;
    return true;
}

// The page's own form of a time stamp: UTC with milliseconds and "Z".
std::string iso_millis_now() {
    // One clock reading gives both parts, so seconds and milliseconds can't disagree: 1500 ms
    // splits into second 1 and ".500". gmtime_r fills a local struct, where gmtime would share a
    // static one between threads.
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm t {};
    gmtime_r(&secs, &t);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
}

// One entry per entry of the manifest: the photos that went through the
// run in batch order (a file listed twice carries its one outcome twice),
// then one "skipped" entry for each entry whose photo did not.
std::vector<ProcessedPhoto> entries_of(const State& s) {
    // How often the manifest lists each path. With A, B, A listed and only A attempted, the first
    // loop emits A twice and the second adds B as skipped, so three entries answer three.
    std::unordered_map<std::string, size_t> listed;
    for (const auto& p : s.manifest.photos) ++listed[p.path];
    std::vector<ProcessedPhoto> out;
    for (const auto& path : s.photos) {
        const auto it = s.outcomes.find(path);
        if (it == s.outcomes.end()) continue;
        ProcessedPhoto e;
        e.original_path = path;
        if (it->second.ok) {
            e.status = PhotoStatus::Success;
            e.output_path = path;
            e.metadata = it->second.metadata;
        } else {
            e.status = PhotoStatus::Error;
            e.error = it->second.error;
        }
        for (size_t i = 0; i < listed[path]; ++i) out.push_back(e);
    }
    for (const auto& p : s.manifest.photos) {
        if (s.outcomes.count(p.path)) continue;
        ProcessedPhoto e;
        e.original_path = p.path;
        e.status = PhotoStatus::Skipped;
        out.push_back(e);
    }
    return out;
}

// Counts files, not manifest entries: A, B, A with both written gives 2, matching the total taken
// from photos.
size_t written_of(const State& s) {
    size_t n = 0;
    for (const auto& path : s.photos) {
        const auto it = s.outcomes.find(path);
        if (it != s.outcomes.end() && it->second.ok) ++n;
    }
    return n;
}

// What the batch has come to, before anything is done about it.
Outcome outcome_of(const State& s) {
    // results_written, results_path and lock_released keep their defaults here, as they tell of
    // actions that finish() takes.
    Outcome o;
    if (!s.loaded) return o;
    o.batch = true;
    o.total = s.photos.size();
    o.written = written_of(s);
    o.results_needed = s.unreported;
    return o;
}

// Where write_results puts results given no path, as it decides it.
std::string fallback_results_path() {
    // Serves only to name the place in the Outcome; write_results has already chosen its own by
    // then.
    if (const char* out = std::getenv("KELVRA_OUTPUT")) return out;
    if (const char* m = std::getenv("KELVRA_MANIFEST")) return manifest::results_path_beside(m);
    return {};
}

}  // namespace

std::string stopped_text(size_t written, size_t total, const std::string& why) {
    return fmt::format("Stopped after {} of {} {} had been written: {}", written, total,
                       total == 1 ? "photo" : "photos", why);
}

std::string asked_to_end_text(const std::string& signal_name) {
    return fmt::format("the system asked the app to end ({})", signal_name);
}

// in_flight, writes_end and stopping are left alone: a Write begun earlier still has to take its
// count back, and a stop once asked for holds for a later batch too.
void manifest_loaded(const std::string& path, const Manifest& m) {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    if (same_batch(s, path, m)) return;
    s.loaded = true;
    s.manifest_path = path;
    s.manifest = m;
    s.photos.clear();
    s.members.clear();
    for (const auto& p : m.photos)
        if (s.members.insert(p.path).second) s.photos.push_back(p.path);
    s.outcomes.clear();
    s.unreported = false;
    s.lock_done = false;
}

bool is_batch_photo(const std::string& path) {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.loaded && s.members.count(path) > 0;
}

// Keeps the paths that belong to the batch and counts the call if any are left. With no batch
// loaded, or no path in it, the object stays inert: not refused, not counted, and its outcome
// calls record nothing.
Write::Write(const std::vector<std::string>& paths) {
    State& s = state();
    {
        std::lock_guard<std::mutex> lk(s.mu);
        if (!s.loaded) return;
        for (const auto& p : paths)
            if (s.members.count(p)) paths_.push_back(p);
        if (paths_.empty()) return;
        // Checked under the same lock that raises in_flight, so once stop_new_writes has returned
        // the count can only fall. The text is built before paths_ is cleared because it names the
        // first path.
        if (s.stopping) {
            refused_ = "The app is ending: " + paths_.front() + " was not written";
            paths_.clear();
            return;
        }
        ++s.in_flight;
        counted_ = true;
    }
    // The call's time limit: each photo's own, as the write gives it.
    auto limit = SteadyClock::now() + kWriteMargin;
    // Limits add up over the call's photos: two photos give the margin, plus both write timeouts,
    // plus the interrupt grace twice. The mutex is free meanwhile, so resolving paths holds up no
    // other caller.
    for (const auto& p : paths_) limit += exiftool::write_timeout(metadata::resolve_photo_path(p)) + exiftool::kInterruptGrace;
    std::lock_guard<std::mutex> lk(s.mu);
    // Moves the limit later, never earlier, so a short write can't cut off a longer one that is
    // still running.
    if (limit > s.writes_end) s.writes_end = limit;
}

// Takes back the count whichever way the call ended, an exception included. Record the outcome
// before the object goes: a waiter that sees zero may go straight on to finish(), which reads the
// outcomes.
Write::~Write() {
    if (!counted_) return;
    State& s = state();
    {
        std::lock_guard<std::mutex> lk(s.mu);
        --s.in_flight;
    }
    s.changed.notify_all();
}

// Every path of the call gets the same metadata. A refused or inert call has no paths, so it must
// not mark results as owed.
void Write::succeeded(const nlohmann::json& metadata) {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    for (const auto& p : paths_) s.outcomes[p] = PhotoOutcome{true, metadata, {}};
    if (!paths_.empty()) s.unreported = true;
}

// Leaves unreported as it was, since a failure alone does not call for results. The error still
// appears in them when another photo's success does.
void Write::failed(const std::string& error) {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    for (const auto& p : paths_) s.outcomes[p] = PhotoOutcome{false, nullptr, error};
}

void results_written() {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    s.unreported = false;
}

// Compares the path as text, so another spelling of the same file does not count as the batch's
// lock.
void lock_released(const std::string& path) {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    if (s.loaded && s.manifest.lock_file && *s.manifest.lock_file == path) s.lock_done = true;
}

bool run_under_way() {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.loaded && (s.in_flight > 0 || s.unreported);
}

int writes_in_flight() {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.in_flight;
}

// writes_end is not reset when the writes finish, so it means something only while in_flight is
// above zero.
bool writes_overdue() {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.in_flight > 0 && SteadyClock::now() > s.writes_end;
}

Outcome status() {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    return outcome_of(s);
}

void stop_new_writes() {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    s.stopping = true;
}

// The deadline is read once, at the start; a write begun later does not extend it, so stop new
// writes first. The condition is tested before any waiting, so with nothing in flight this returns
// true at once, even if writes_end is long past. The mutex is released while waiting, which lets
// ~Write lower the count.
bool wait_for_writes(std::optional<std::chrono::milliseconds> bound) {
    State& s = state();
    std::unique_lock<std::mutex> lk(s.mu);
    const auto until = bound ? SteadyClock::now() + *bound : s.writes_end;
    return s.changed.wait_until(lk, until, [&s] { return s.in_flight == 0; });
}

// Does not wait for writes: a photo still in flight would be reported as skipped. The mutex is
// held throughout, file writing included, and is not recursive, so nothing called from here may
// come back into a function of this namespace that locks it.
Outcome finish(const std::string& why, bool release_lock) {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    s.stopping = true;
    // A snapshot from before the results are written: results_needed stays true even when they are
    // written below, so readers must test results_written first.
    Outcome o = outcome_of(s);
    if (!o.batch) return o;
    if (s.unreported) {
        Results r;
        r.status = ResultStatus::Error;
        r.timestamp = iso_millis_now();
        r.session_id = s.manifest.session_id;
        r.processed_photos = entries_of(s);
        r.error = stopped_text(o.written, o.total, why);
        std::optional<std::string> path;
        // Left unset without an output folder, which leaves the choice of place to write_results.
        if (s.manifest.output_dir && !s.manifest.output_dir->empty()) path = *s.manifest.output_dir + "/results.json";
        auto w = manifest::write_results(r, path);
        if (w) {
            // Cleared on success alone, so a later finish() tries again after a failure.
            s.unreported = false;
            o.results_written = true;
            o.results_path = path ? *path : fallback_results_path();
        } else {
            o.results_error = w.error();
        }
    }
    // Comes after the results so that the lock is not gone before they are there. If they could
    // not be written and release_lock is false, the lock stays.
    if ((release_lock || o.results_written) && s.manifest.lock_file && !s.lock_done) {
        if (utils::remove_lock_file(*s.manifest.lock_file)) {
            s.lock_done = true;
            o.lock_released = true;
        }
    }
    return o;
}

// The order of the tests matters: an Outcome with results written still has results_needed set, so
// that case comes before the two that report a failure or work still to do. With 3 of 12 written,
// results needed and no error, the text says they are being written. The last line is reached when
// photos were written and nothing is owed.
std::string notice_text(const Outcome& o, bool finishing) {
    if (!o.batch) return "No batch had been loaded: no photo was changed.";
    const std::string photos = fmt::format("{} {}", o.total, o.total == 1 ? "photo" : "photos");
    if (finishing) return "Finishing the photo being written…";
    if (o.written == 0) return fmt::format("The batch was not applied: none of its {} was changed.", photos);
    if (o.results_written)
        return fmt::format("The batch was stopped after {} of {} had been written. The results for Lightroom, "
                           "which say which photos changed, are in {}.",
                           o.written, photos, o.results_path);
    if (o.results_needed && !o.results_error.empty())
        return fmt::format("The batch was stopped after {} of {} had been written, and its results for Lightroom "
                           "could not be written: {}",
                           o.written, photos, o.results_error);
    if (o.results_needed)
        return fmt::format("The batch was stopped after {} of {} had been written. Writing its results for "
                           "Lightroom…",
                           o.written, photos);
    return fmt::format("{} of the batch's {} had been written, and Lightroom has their results.", o.written, photos);
}

// No Write may be alive across this call: in_flight becomes 0, and its destructor would take it to
// -1.
void reset_for_tests() {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    s.loaded = false;
    s.manifest_path.clear();
    s.manifest = Manifest{};
    s.photos.clear();
    s.members.clear();
    s.outcomes.clear();
    s.unreported = false;
    s.lock_done = false;
    s.in_flight = 0;
    s.writes_end = {};
    s.stopping = false;
}

}  // namespace commands::batch_run

#include "shell/gtk/main_queue.hpp"

#include <glib.h>

namespace shell::gtk {

namespace {

// How long one drain runs before the main loop gets its turn (input, the
// page's calls, drawing): a flood of events from a worker must not hold
// the window while it is being passed on.
constexpr gint64 kDrainSliceUs = 8000;

}  // namespace

MainQueue::MainQueue() : main_(std::this_thread::get_id()) {}

void MainQueue::post(std::function<void()> job) { push({std::move(job), false}); }

void MainQueue::post_batched(std::function<void()> job) { push({std::move(job), true}); }

void MainQueue::schedule_locked() {
    if (scheduled_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain_cb, this, nullptr);
}

void MainQueue::push(Job job) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        const bool run_now = !job.batched && on_main_thread() && jobs_.empty() && !scheduled_;
        if (!run_now) {
            jobs_.push_back(std::move(job));
            schedule_locked();
            return;
        }
    }
    // Nothing is queued or gathered: a drain always ends with a flush.
    job.run();
}

void MainQueue::resume() {
    if (!held_) return;
    held_ = false;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain_cb, this, nullptr);
}

int MainQueue::drain_cb(void* self) {
    return static_cast<MainQueue*>(self)->drain() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void MainQueue::flush(bool before_job) {
    if (flush_) flush_(before_job);
}

bool MainQueue::drain() {
    const gint64 until = g_get_monotonic_time() + kDrainSliceUs;
    draining_ = true;
    bool more = false;
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (jobs_.empty()) {
                scheduled_ = false;
                break;
            }
            // The page has not taken in what it was sent: everything waits
            // (in order) until it has, or until `resume`.
            if (jobs_.front().batched && hold_ && hold_()) {
                held_ = true;
                break;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // What was gathered goes before any job that is no part of it.
        if (!job.batched) flush(true);
        job.run();
        if (g_get_monotonic_time() >= until) {
            more = true;  // still scheduled: the rest after the main loop's turn
            break;
        }
    }
    flush(false);
    draining_ = false;
    return more;
}

}  // namespace shell::gtk

#include "shell/gtk/main_queue.hpp"

#include <glib.h>

namespace shell::gtk {

MainQueue::MainQueue() : main_(std::this_thread::get_id()) {}

void MainQueue::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        const bool run_now = on_main_thread() && jobs_.empty() && !scheduled_;
        if (!run_now) {
            jobs_.push_back(std::move(job));
            if (!scheduled_) {
                scheduled_ = true;
                g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain_cb, this, nullptr);
            }
            return;
        }
    }
    job();
}

int MainQueue::drain_cb(void* self) {
    static_cast<MainQueue*>(self)->drain();
    return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (jobs_.empty()) {
                scheduled_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace shell::gtk

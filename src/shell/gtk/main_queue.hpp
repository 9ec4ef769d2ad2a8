// The one FIFO from any thread to the GTK main context. Replies and events
// leave through it in the order they were posted, so an event sent before a
// reply reaches the page before it.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace shell::gtk {

class MainQueue {
public:
    // Must be created on the GTK main thread.
    MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Runs `job` on the main thread after everything posted before it. On
    // the main thread with nothing pending it runs at once.
    void post(std::function<void()> job);
    bool on_main_thread() const { return std::this_thread::get_id() == main_; }

private:
    static int drain_cb(void* self);
    void drain();

    std::thread::id main_;
    std::mutex mu_;
    std::deque<std::function<void()>> jobs_;
    bool scheduled_ = false;
};

}  // namespace shell::gtk

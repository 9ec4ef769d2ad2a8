// The one FIFO from any thread to the GTK main context. Replies and events
// leave through it in the order they were posted, so an event sent before a
// reply reaches the page before it.
//
// What goes to the page in bursts (events, the replies to calls the page
// made together) is posted as batched jobs: each adds to what the shell
// sends the page as one script. The flush hook sends that before any other
// job runs (`before_job` true) and when a drain ends or gives the main loop
// its turn; the gate holds batched jobs back while the page is still busy
// with what it was sent, until `resume`. A burst of thousands thus reaches
// the page as a few tasks, in order, without piling up in front of it.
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
    // The same for a job that only adds to what the flush hook sends; it
    // always waits for a drain, so that what comes together leaves together.
    void post_batched(std::function<void()> job);

    // Main thread only; set once, before any job is posted.
    void set_flush(std::function<void(bool before_job)> flush) { flush_ = std::move(flush); }
    void set_gate(std::function<bool()> hold) { hold_ = std::move(hold); }
    // Goes on after the gate held the queue (main thread).
    void resume();

    bool on_main_thread() const { return std::this_thread::get_id() == main_; }
    // Whether the main thread is inside a drain, which ends with a flush.
    bool draining() const { return draining_; }

private:
    struct Job {
        std::function<void()> run;
        bool batched = false;
    };
    void push(Job job);
    void schedule_locked();
    static int drain_cb(void* self);
    bool drain();
    void flush(bool before_job);

    std::thread::id main_;
    std::mutex mu_;
    std::deque<Job> jobs_;
    bool scheduled_ = false;  // a drain is due, or the gate holds one back
    bool held_ = false;       // the gate stopped the last drain (main thread)
    bool draining_ = false;   // main thread only
    std::function<void(bool)> flush_;
    std::function<bool()> hold_;
};

}  // namespace shell::gtk

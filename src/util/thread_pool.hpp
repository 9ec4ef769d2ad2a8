// A pool of worker threads running queued jobs in FIFO order, and lanes on
// it: jobs that run one at a time in the order they came.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace util {

class ThreadPool {
public:
    // Starts `threads` workers. With `max_threads` above that, a job that
    // finds every worker busy starts one more, up to `max_threads`: long
    // waits (renders, downloads, tool runs) then never hold up the jobs
    // queued behind them. The extra workers stay for later jobs.
    explicit ThreadPool(size_t threads, size_t max_threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::function<void()> job);
    // Waits until every job submitted so far has finished.
    void wait_idle();

private:
    void run();
    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> jobs_;
    size_t busy_ = 0;
    size_t waiting_ = 0;  // workers waiting for a job
    size_t max_threads_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Jobs that must not overlap and must run in the order they were submitted
// (a write and the read after it), on the workers of a pool: while a job of
// the lane runs, the next ones wait their turn in the lane, not on a worker,
// and other lanes and the pool's own jobs go on beside it.
class SerialQueue {
public:
    SerialQueue() = default;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // The queue must outlive the jobs it hands to `pool`.
    void submit(ThreadPool& pool, std::function<void()> job);
    // Waits until every job submitted so far has run; false when `deadline`
    // came first.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

private:
    void drain();
    std::mutex mu_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

// Makes the calling thread `nice` steps nicer (best effort).
void lower_this_thread(int nice);

// Runs `fn` on a thread of its own, `nice` steps below the calling thread,
// and waits for it: long work the user starts but does not watch step by
// step (a backup of thousands of presets) then leaves the cores to the
// commands a click sends meanwhile when the machine is busy. Without
// privileges a thread's niceness only goes up, so a pool worker never takes
// it on: the thread that runs below ends with `fn`. What `fn` throws is
// thrown here.
template <class F>
auto run_below(int nice, F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::optional<R> result;
    std::exception_ptr failure;
    std::thread t([&] {
        lower_this_thread(nice);
        try {
            result.emplace(fn());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    t.join();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace util

// A pool of worker threads running queued jobs in FIFO order, and lanes on
// it: jobs that run one at a time in the order they came.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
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

}  // namespace util

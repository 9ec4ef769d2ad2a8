#include "util/thread_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace util {

ThreadPool::ThreadPool(size_t threads, size_t max_threads) {
    if (threads == 0) threads = 1;
    max_threads_ = std::max(threads, max_threads);
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        jobs_.push_back(std::move(job));
        // A waiting worker that was woken but has not taken its job yet still
        // counts as waiting, so this compares jobs not yet taken with workers
        // free to take them.
        if (jobs_.size() > waiting_ && threads_.size() < max_threads_) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                // No thread to be had: the job waits for a busy worker.
            }
        }
    }
    cv_.notify_one();
}

void ThreadPool::wait_idle() {
    std::unique_lock<std::mutex> lk(mu_);
    idle_cv_.wait(lk, [this] { return jobs_.empty() && busy_ == 0; });
}

void ThreadPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lk(mu_);
            ++waiting_;
            cv_.wait(lk, [this] { return stop_ || !jobs_.empty(); });
            --waiting_;
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
        }
        job();
        {
            std::lock_guard<std::mutex> lk(mu_);
            --busy_;
            if (jobs_.empty() && busy_ == 0) idle_cv_.notify_all();
        }
    }
}

void SerialQueue::submit(ThreadPool& pool, std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        jobs_.push_back(std::move(job));
        if (running_) return;
        running_ = true;
    }
    pool.submit([this] { drain(); });
}

// One worker runs the lane's jobs, one after another, until none is left.
void SerialQueue::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (jobs_.empty()) {
                running_ = false;
                idle_cv_.notify_all();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

bool SerialQueue::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(mu_);
    return idle_cv_.wait_until(lk, deadline, [this] { return !running_ && jobs_.empty(); });
}

void lower_this_thread(int nice) {
    const auto tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, tid, now + nice);
}

}  // namespace util

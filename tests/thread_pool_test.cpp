#include "util/thread_pool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

// Jobs that each hold their worker until the test lets go; counts how many
// run at once.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    size_t inside = 0;
    size_t most = 0;
    bool open = false;

    void hold() {
        std::unique_lock<std::mutex> lk(mu);
        ++inside;
        most = std::max(most, inside);
        cv.notify_all();
        cv.wait(lk, [this] { return open; });
        --inside;
    }
    // Waits until `n` jobs are inside (a bound on a hang).
    size_t wait_inside(size_t n) {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait_for(lk, std::chrono::seconds(60), [&] { return inside >= n; });
        return inside;
    }
    void release() {
        std::lock_guard<std::mutex> lk(mu);
        open = true;
        cv.notify_all();
    }
};

TEST(ThreadPool, GrowsWhenEveryWorkerIsBusyUpToItsLimit) {
    struct Case {
        size_t threads, max_threads, jobs, at_once;
    };
    const Case cases[] = {
        {1, 8, 6, 6},  // one more worker per job that finds the others busy
        {2, 3, 6, 3},  // never past the limit: the rest wait their turn
        {2, 0, 5, 2},  // no limit given: a fixed pool
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << "/" << c.max_threads);
        Gate gate;
        std::atomic<size_t> done{0};
        util::ThreadPool pool(c.threads, c.max_threads);
        for (size_t i = 0; i < c.jobs; ++i)
            pool.submit([&] {
                gate.hold();
                ++done;
            });
        EXPECT_EQ(gate.wait_inside(c.at_once), c.at_once);
        gate.release();
        pool.wait_idle();
        EXPECT_EQ(done.load(), c.jobs);
        EXPECT_EQ(gate.most, c.at_once);
    }
}

// Work run below: on a thread that is `nice` steps nicer, its value or its
// failure handed back, and the caller's own niceness left as it was.
TEST(RunBelow, NicerThreadValueAndFailure) {
    auto nice_of_this_thread = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
    const int before = nice_of_this_thread();
    const auto inside = util::run_below(5, [&] { return nice_of_this_thread(); });
    EXPECT_EQ(inside, std::min(before + 5, 19));
    EXPECT_EQ(nice_of_this_thread(), before);
    EXPECT_THROW(util::run_below(5, []() -> int { throw std::runtime_error("inside"); }), std::runtime_error);
}

}  // namespace

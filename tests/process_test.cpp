#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Whether a process id names a live process (zombies count as gone).
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    if (!(stat >> pid_text >> name >> state)) return false;
    return state != "Z" && state != "X";
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (alive(pid) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !alive(pid);
}

pid_t read_pid(const fs::path& p) {
    std::ifstream in(p);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

TEST(Process, TimeOutEndsTheChildAndEverythingItStarted) {
    testing_support::TempDir dir;
    const fs::path pid_file = dir / "grandchild";
    // The limit leaves a loaded machine time to start the shell; the sleeps
    // outlast every bound below.
    util::process::Options opts;
    opts.timeout = std::chrono::seconds(3);
    const auto t0 = Clock::now();
    auto r = util::process::run({"/bin/sh", "-c", "sleep 200 & echo $! > '" + pid_file.string() + "'; echo started; sleep 200"},
                                opts);
    const auto took = Clock::now() - t0;
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->success());
    EXPECT_EQ(r->out, "started\n") << "what came before the time-out is kept";
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(60)) << "stopped at its limit, not at the end of the sleep";
    const pid_t grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(gone_within(grandchild, std::chrono::seconds(60)));
    EXPECT_EQ(util::process::timeout_text("sips", std::chrono::milliseconds(30'000)),
              "sips did not finish within 30 s and was stopped");
    EXPECT_EQ(util::process::timeout_text("sips", std::chrono::milliseconds(1500)),
              "sips did not finish within 1500 ms and was stopped");
}

// Past its limit a run with a grace is interrupted (SIGINT) first: a tool
// that cleans up on an interrupt does; one that ignores it is killed once
// the grace is over. Without a grace the kill comes at once.
TEST(Process, ATimeOutWithAGraceInterruptsFirst) {
    testing_support::TempDir dir;
    struct Case {
        const char* name;
        const char* on_interrupt;  // the shell's trap
        std::optional<std::chrono::milliseconds> grace;
        bool marker_left;
    };
    const std::vector<Case> cases = {
        {"cleans up", "rm -f \"$M\"; exit 1", std::chrono::seconds(30), false},
        {"ignores it", "", std::chrono::milliseconds(200), true},
        {"no grace", "rm -f \"$M\"; exit 1", std::nullopt, true},
    };
    for (const auto& c : cases) {
        const fs::path marker = dir / (std::string(c.name) + ".part");
        util::process::Options opts;
        opts.timeout = std::chrono::seconds(2);
        opts.interrupt_grace = c.grace;
        const std::string script = std::string("M='") + marker.string() + "'; trap '" + c.on_interrupt +
                                   "' INT; : > \"$M\"; echo ready; while :; do sleep 1; done";
        auto r = util::process::run({"/bin/sh", "-c", script}, opts);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->out, "ready\n") << c.name;
        EXPECT_TRUE(r->timed_out) << c.name;
        EXPECT_EQ(fs::exists(marker), c.marker_left) << c.name;
    }
}

// A long-running child is interrupted the same way (its outputs drained
// meanwhile) and given the time to clean up before it is reaped.
TEST(Process, AnInterruptedChildCleansUpBeforeItEnds) {
    testing_support::TempDir dir;
    const fs::path marker = dir / "work.part";
    auto c = util::process::Child::start(
        {"/bin/sh", "-c",
         "M='" + marker.string() + "'; trap 'rm -f \"$M\"; exit 3' INT; : > \"$M\"; head -c 1000000 /dev/zero; "
         "while :; do sleep 1; done"});
    ASSERT_TRUE(c.ok()) << c.error();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(marker) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(marker));
    const int st = c->interrupt_and_end(std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(marker));
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 3);
}

TEST(Process, AChildThatExitsEndsTheRunEvenWhenItsPipesLiveOn) {
    // The background sleep keeps both output pipes open; the run still ends
    // with the child, and takes the sleep with it.
    testing_support::TempDir dir;
    const fs::path pid_file = dir / "left";
    const auto t0 = Clock::now();
    auto r = util::process::run({"/bin/sh", "-c", "sleep 200 & echo $! > '" + pid_file.string() + "'; exit 4"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60)) << "ended with the child, not with the sleep";
    EXPECT_EQ(r->status, 4);
    EXPECT_FALSE(r->timed_out);
    EXPECT_TRUE(gone_within(read_pid(pid_file), std::chrono::seconds(60)));
    // Without capture as well.
    util::process::Options quiet;
    quiet.capture = false;
    quiet.timeout = std::chrono::milliseconds(200);
    auto q = util::process::run({"/bin/sh", "-c", "sleep 200"}, quiet);
    ASSERT_TRUE(q.ok());
    EXPECT_TRUE(q->timed_out);
}

TEST(Process, ChildrenLeadAGroupOfTheirOwnAndTalkThroughPipes) {
    // Field 5 of /proc/<pid>/stat is the process group: the child's own pid,
    // so a kill of the group reaches nothing of the app's.
    auto r = util::process::run({"/bin/sh", "-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat)"});
    ASSERT_TRUE(r.ok()) << r.error();
    const auto space = r->out.find(' ');
    ASSERT_NE(space, std::string::npos) << r->out;
    EXPECT_EQ(std::stoi(r->out.substr(0, space)), std::stoi(r->out.substr(space + 1)));
    EXPECT_NE(std::stoi(r->out.substr(space + 1)), ::getpgrp());
    auto child = util::process::Child::start({"/bin/sh", "-c", "read line; echo got:$line"});
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(util::process::write_all(child->in(), "hello\n", Clock::now() + std::chrono::seconds(60)).ok());
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = ::read(child->out(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(out, "got:hello\n");
    const int st = child->end();
    EXPECT_TRUE(WIFEXITED(st)) << st;
    // Writing to a child that is gone is an error, not a SIGPIPE.
    auto gone = util::process::Child::start({"/bin/true"});
    ASSERT_TRUE(gone.ok());
    while (gone->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(util::process::write_all(gone->in(), "x\n", Clock::now() + std::chrono::seconds(60)).ok());
}

TEST(Process, DrainsBothPipesAndReportsStatus) {
    // More than a pipe buffer on both outputs at once must not dead-lock.
    auto r = util::process::run({"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exit 3"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(r->out.size(), 300000u);
    EXPECT_EQ(r->err.size(), 300000u);
}

TEST(Process, StdinIsEmptyAndCwdApplies) {
    auto r = util::process::run({"/bin/sh", "-c", "cat; pwd"}, {.cwd = std::filesystem::path("/tmp")});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "/tmp\n");
}

TEST(Process, MissingProgramIsAnError) {
    auto r = util::process::run({"/nonexistent/tool"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    auto n = util::process::run({"no-such-tool-anywhere"});
    EXPECT_FALSE(n.ok());
}

}  // namespace

// Child processes: started from an argument vector (never a shell), standard
// input from /dev/null, both output pipes drained while the child runs.
// Every child leads a process group of its own and is killed when the app
// ends, however it ends (PR_SET_PDEATHSIG), so no tool outlives the app.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace util::process {

struct Output {
    int status = -1;       // exit status, or 128 + signal number
    bool signaled = false;
    bool timed_out = false;  // ran past Options::timeout and was killed
    bool lost = false;       // a long-running child ended before it answered
    std::string out;
    std::string err;
    bool success() const { return !signaled && !timed_out && !lost && status == 0; }
};

struct Options {
    std::optional<std::filesystem::path> cwd;  // working folder of the child
    bool capture = true;                        // false: discard both outputs
    // Past this the child's whole process group is killed (SIGKILL) and the
    // run ends with `timed_out`; none: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // With a time limit: past it the group is first interrupted (SIGINT, on
    // which a tool such as ExifTool removes its half-written files) and
    // killed only when it is still there this much later.
    std::optional<std::chrono::milliseconds> interrupt_grace;
    // Called with the child's process id once it runs, and once it has ended
    // (before it is reaped, so the id still names it).
    std::function<void(pid_t)> on_start;
    std::function<void(pid_t)> on_end;
    // Added to the child's scheduling niceness (0: the app's own). Work the
    // user does not wait on line by line, such as rendering previews, runs
    // below the window so that the window keeps drawing and answering.
    int nice = 0;
};

// "{program} did not finish within {n} s and was stopped"
std::string timeout_text(const std::string& program, std::chrono::milliseconds limit);

// The time limit of tool runs: `fallback`, or $KELVRA_TOOL_TIMEOUT_MS when
// it is set (tests use it to keep hanging tools short).
std::chrono::milliseconds tool_timeout(std::chrono::milliseconds fallback);

// A child that keeps running: its three standard streams are pipes held by
// the caller. Closing the object kills the child's group and reaps it.
class Child {
public:
    Child() = default;
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Starts `argv` with pipes on standard input, output and error. The
    // child is forked by a thread that lives as long as the process, so its
    // death signal fires when the app ends, not when the calling thread does.
    static Result<Child> start(const std::vector<std::string>& argv, const Options& opts = {});

    pid_t pid() const { return pid_; }
    int in() const { return in_; }
    int out() const { return out_; }
    int err() const { return err_; }

    // Kills the group, closes the pipes and reaps the child; returns its
    // wait status (for WIFEXITED and the like), or -1 when there was none.
    int end();
    // Interrupts the group (SIGINT), reads and drops what the child still
    // writes, and waits up to `grace` for it to end; then as end().
    int interrupt_and_end(std::chrono::milliseconds grace);
    // Whether the child is still running (it is reaped when it is not).
    bool running();

private:
    pid_t pid_ = -1;
    std::optional<int> reaped_;
    int in_ = -1, out_ = -1, err_ = -1;
};

// Whether a child of this process has ended, without reaping it (a child
// that is gone or was reaped already counts as ended).
bool has_ended(pid_t pid);

// Writes all of `data` to a pipe, without SIGPIPE when the reader is gone.
// Fails with the system's text, or "timed out" past `deadline`.
Status write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);

// Runs `argv[0]` (a path, or a name looked up on PATH) and waits for it.
// Fails only when the child cannot be started; the error is the system's text.
Result<Output> run(const std::vector<std::string>& argv, const Options& opts = {});

// Starts a child without waiting for it (outputs discarded, reaped in the background).
Status spawn_detached(const std::vector<std::string>& argv);

// The first executable file named `name` in the folders of PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);
// The same lookup over a given PATH value.
std::optional<std::filesystem::path> find_on_path(const std::string& name, const std::string& path_value);

// Bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD
// (child output and paths shown in messages).
std::string text_lossy(std::string_view bytes);

}  // namespace util::process

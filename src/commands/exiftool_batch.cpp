#include "commands/exiftool_batch.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>

#include "commands/exiftool.hpp"
#include "shell/app.hpp"

namespace commands::exiftool {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using util::process::Output;

namespace {

// Idle ExifTools kept for later commands; more than this at once (a burst of
// parallel previews) are ended when they finish.
constexpr size_t kMaxIdle = 4;

struct Instance {
    util::process::Child child;
    bool answered = false;  // has finished a command: it does have the batch mode
};

struct Pool {
    std::mutex mu;
    fs::path exe;
    std::optional<fs::path> config;  // what the idle ones were started with
    std::vector<std::unique_ptr<Instance>> idle;
    std::set<pid_t> live;
    std::set<pid_t> separate;  // separate runs in progress
    bool closing = false;      // the program is ending: nothing new starts
    std::function<void(pid_t)> sent_hook;
};

constexpr const char* kClosingText = "the program is ending";

std::vector<std::string> head_args(const fs::path& exe, const std::optional<fs::path>& config) {
    std::vector<std::string> argv = {exe.string()};
    if (config) {
        // ExifTool reads it only as the very first option.
        argv.push_back("-config");
        argv.push_back(config->string());
    }
    return argv;
}

Pool& pool() {
    static Pool* p = [] {
        auto* created = new Pool();  // never destroyed: the ExifTools die with the app
        // A program that ends through exit() rather than _Exit() (the tests do)
        // ends them too.
        std::atexit([] { end_all_batched(); });
        return created;
    }();
    return *p;
}

// Command numbers: a random start per run, so that a file's own bytes
// can't end a command's output early by naming the next marker.
uint64_t next_command_id() {
    static std::atomic<uint64_t> next = [] {
        std::random_device rd;
        return (static_cast<uint64_t>(rd()) << 20) + 1'000'000'000ULL;
    }();
    return next.fetch_add(1);
}

bool perl_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// ExifTool's reading of a plain batch line drops white space around the "="
// of a tag assignment ("-Make= X" becomes "-Make=X"); this is the same rule.
bool plain_line_changes(const std::string& arg) {
    static const std::regex assignment(R"(^(-[-:\w]+#?)\s*([-+<]?=) ?)");
    return std::regex_replace(arg, assignment, "$1$2", std::regex_constants::format_first_only) != arg;
}

// The batch-input line that ExifTool reads back as exactly `arg`, if any.
// A plain line is taken as it is unless it is empty, starts with white space
// or "#", holds a line break, or has spaces around an assignment's "=";
// those go as a C-string line, whose escapes ExifTool 12 leaves on "$" and
// "@", so an argument that needs one and holds those has no line.
std::optional<std::string> batch_line(const std::string& arg) {
    if (arg.find('\0') != std::string::npos) return std::nullopt;
    if (!arg.empty() && arg[0] != '#' && !perl_space(arg[0]) && arg.find_first_of("\r\n") == std::string::npos &&
        !plain_line_changes(arg))
        return arg;
    if (arg.find_first_of("$@") != std::string::npos) return std::nullopt;
    std::string line = "#[CSTR]";
    for (char c : arg) {
        switch (c) {
            case '\\':
                line += "\\\\";
                break;
            case '"':
                line += "\\\"";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            default:
                line += c;
        }
    }
    return line;
}

util::Result<std::unique_ptr<Instance>> start_instance(const fs::path& exe, const std::optional<fs::path>& config) {
    {
        std::lock_guard<std::mutex> lk(pool().mu);
        if (pool().closing) return util::err(kClosingText);
    }
    util::process::Options opts;
    if (exe.has_parent_path()) opts.cwd = exe.parent_path();
    auto argv = head_args(exe, config);
    argv.insert(argv.end(), {"-stay_open", "True", "-@", "-"});
    auto child = util::process::Child::start(argv, opts);
    if (!child) return std::move(child).take_error();
    auto inst = std::make_unique<Instance>();
    inst->child = std::move(child).value();
    std::unique_lock<std::mutex> lk(pool().mu);
    if (pool().closing) {
        // Begun as the program began to end: it would go unseen.
        lk.unlock();
        inst->child.end();
        return util::err(kClosingText);
    }
    pool().live.insert(inst->child.pid());
    return inst;
}

// Ends `inst`: killed at once, or interrupted first when it may be in the
// middle of a photo.
int end_instance(std::unique_ptr<Instance> inst, bool interrupt = false) {
    const pid_t pid = inst->child.pid();
    const int st = interrupt ? inst->child.interrupt_and_end(kInterruptGrace) : inst->child.end();
    std::lock_guard<std::mutex> lk(pool().mu);
    pool().live.erase(pid);
    return st;
}

// An idle ExifTool of `exe` still running, else none. Those of another
// path or configuration are ended: the lookup found a different ExifTool.
std::unique_ptr<Instance> take_idle(const fs::path& exe, const std::optional<fs::path>& config) {
    std::vector<std::unique_ptr<Instance>> retired;
    std::unique_ptr<Instance> found;
    {
        std::lock_guard<std::mutex> lk(pool().mu);
        if (pool().exe != exe || pool().config != config) {
            retired = std::move(pool().idle);
            pool().idle.clear();
            pool().exe = exe;
            pool().config = config;
        }
        while (!pool().idle.empty() && !found) {
            auto inst = std::move(pool().idle.back());
            pool().idle.pop_back();
            if (inst->child.running()) {
                found = std::move(inst);
            } else {
                retired.push_back(std::move(inst));
            }
        }
    }
    for (auto& r : retired) end_instance(std::move(r));
    return found;
}

void give_back(const fs::path& exe, const std::optional<fs::path>& config, std::unique_ptr<Instance> inst) {
    {
        std::lock_guard<std::mutex> lk(pool().mu);
        if (pool().exe == exe && pool().config == config && !pool().closing && pool().idle.size() < kMaxIdle) {
            pool().idle.push_back(std::move(inst));
            return;
        }
    }
    end_instance(std::move(inst));
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Cuts "{done<id> <status>}\n" off the end of `err`; the status, if it is there.
std::optional<int> take_status_marker(std::string& err, const std::string& head) {
    if (!ends_with(err, "}\n")) return std::nullopt;
    const auto at = err.rfind(head);
    if (at == std::string::npos) return std::nullopt;
    const std::string digits = err.substr(at + head.size(), err.size() - 2 - at - head.size());
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return std::nullopt;
    err.resize(at);
    return std::stoi(digits);
}

enum class Sent { Answered, NotSent, Lost, TimedOut };

// Hands one command to `inst` and reads its answer into `out`.
Sent send_command(Instance& inst, const std::vector<std::string>& lines, std::chrono::milliseconds timeout,
                  Output& out) {
    const uint64_t id = next_command_id();
    const std::string done_head = fmt::format("{{kelvra-done{} ", id);
    const std::string ready = fmt::format("{{ready{}}}\n", id);
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += '\n';
    }
    // Printed on standard error once the command is done, with its exit status.
    text += "-echo4\n" + done_head + "${status}}\n";
    text += fmt::format("-execute{}\n", id);

    const auto deadline = Clock::now() + timeout;
    if (!util::process::write_all(inst.child.in(), text, deadline)) return Sent::NotSent;
    std::function<void(pid_t)> hook;
    {
        std::lock_guard<std::mutex> lk(pool().mu);
        hook = pool().sent_hook;
    }
    if (hook) hook(inst.child.pid());

    pollfd fds[2] = {{inst.child.out(), POLLIN, 0}, {inst.child.err(), POLLIN, 0}};
    std::string* sinks[2] = {&out.out, &out.err};
    std::optional<int> status;
    bool out_done = false;
    char buf[65536];
    while (!(out_done && status)) {
        // Rounded up: a wait never ends before its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Sent::TimedOut;
        const int rc = ::poll(fds, 2, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) {
            if (rc == 0) return Sent::TimedOut;
            return Sent::Lost;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Sent::Lost;
            sinks[i]->append(buf, static_cast<size_t>(n));
        }
        if (!out_done && ends_with(out.out, ready)) {
            out.out.resize(out.out.size() - ready.size());
            out_done = true;
            fds[0].fd = -1;
        }
        if (!status) {
            status = take_status_marker(out.err, done_head);
            if (status) fds[1].fd = -1;
        }
    }
    out.status = *status;
    return Sent::Answered;
}

}  // namespace

std::chrono::milliseconds write_timeout(const fs::path& photo) {
    auto limit = util::process::tool_timeout(kWriteTimeout);
    struct stat st {};
    if (::stat(photo.c_str(), &st) == 0 && st.st_size > 0)
        limit += std::chrono::seconds(static_cast<uint64_t>(st.st_size) >> 20);
    return limit;
}

std::optional<fs::path> config_file() {
    const fs::path name = fs::path("exiftool") / "kelvra.config";
    std::vector<fs::path> candidates = {shell::AppHandle::default_resource_dir() / name};
    if (const fs::path dir = shell::AppHandle::program_dir(); !dir.empty()) candidates.push_back(dir / name);
    for (const auto& c : candidates) {
        struct stat st {};
        if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            std::error_code ec;
            const fs::path abs = fs::absolute(c, ec);
            return ec ? c : abs;
        }
    }
    return std::nullopt;
}

util::Result<Output> run_exiftool(const fs::path& exe, const std::vector<std::string>& args,
                                  std::optional<std::chrono::milliseconds> timeout) {
    auto argv = head_args(exe, config_file());
    argv.insert(argv.end(), args.begin(), args.end());
    util::process::Options opts;
    if (exe.has_parent_path()) opts.cwd = exe.parent_path();
    opts.timeout = timeout;
    opts.interrupt_grace = kInterruptGrace;
    // Known to the pool while it runs, so the program's end interrupts it too.
    opts.on_start = [](pid_t pid) {
        std::lock_guard<std::mutex> lk(pool().mu);
        pool().separate.insert(pid);
        if (pool().closing) ::kill(-pid, SIGINT);
    };
    opts.on_end = [](pid_t pid) {
        std::lock_guard<std::mutex> lk(pool().mu);
        pool().separate.erase(pid);
    };
    {
        std::lock_guard<std::mutex> lk(pool().mu);
        if (pool().closing) return util::err(kClosingText);
    }
    return util::process::run(argv, opts);
}

util::Result<Output> run_batched(const fs::path& exe, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout) {
    const auto config = config_file();
    std::vector<std::string> lines;
    lines.reserve(args.size());
    for (const auto& a : args) {
        auto line = batch_line(a);
        if (!line) return run_exiftool(exe, args, timeout);
        lines.push_back(std::move(*line));
    }

    // An ExifTool that ended while idle is found out before the command is
    // sent, so only the command in flight can be lost to a fault.
    for (int attempt = 0;; ++attempt) {
        auto inst = take_idle(exe, config);
        if (!inst) {
            auto started = start_instance(exe, config);
            if (!started) return std::move(started).take_error();
            inst = std::move(started).value();
        }
        Output out;
        const Sent sent = send_command(*inst, lines, timeout, out);
        if (sent == Sent::Answered) {
            inst->answered = true;
            give_back(exe, config, std::move(inst));
            return out;
        }
        const bool fresh = !inst->answered;
        // Past its limit it may be in the middle of a photo: interrupted, so
        // it removes its temporary file.
        const int st = end_instance(std::move(inst), sent == Sent::TimedOut);
        // A program in ExifTool's place without the batch mode exits at once:
        // it gets the command as a separate run.
        if (fresh && st >= 0 && WIFEXITED(st) && sent != Sent::TimedOut) return run_exiftool(exe, args, timeout);
        if (sent == Sent::NotSent && attempt == 0) continue;
        out.timed_out = sent == Sent::TimedOut;
        out.lost = sent != Sent::TimedOut;
        if (st >= 0 && WIFSIGNALED(st)) {
            out.signaled = true;
            out.status = 128 + WTERMSIG(st);
        } else if (st >= 0 && WIFEXITED(st)) {
            out.status = WEXITSTATUS(st);
        }
        return out;
    }
}

std::string abnormal_end_text(const Output& out, std::chrono::milliseconds timeout) {
    if (out.timed_out) return util::process::timeout_text("ExifTool", timeout);
    if (out.lost) {
        if (out.signaled) return fmt::format("ExifTool ended before it had finished (signal {})", out.status - 128);
        return fmt::format("ExifTool ended before it had finished (exit status {})", out.status);
    }
    return "";
}

std::vector<pid_t> batched_pids() {
    std::lock_guard<std::mutex> lk(pool().mu);
    return {pool().live.begin(), pool().live.end()};
}

void end_all_batched() {
    Pool& p = pool();
    const auto deadline = Clock::now() + kInterruptGrace;
    // The lock is only ever held for moments; should it not come, the rest
    // is left to the parent-death signal rather than hang the exit.
    const auto running = [&p](std::set<pid_t>& out) {
        std::unique_lock<std::mutex> lk(p.mu, std::try_to_lock);
        for (int i = 0; i < 50 && !lk.owns_lock(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lk.try_lock();
        }
        if (!lk.owns_lock()) return false;
        p.closing = true;
        out = p.live;
        out.insert(p.separate.begin(), p.separate.end());
        return true;
    };
    std::set<pid_t> interrupted;
    std::set<pid_t> pids;
    for (;;) {
        if (!running(pids)) return;
        bool waiting = false;
        for (pid_t pid : pids) {
            if (util::process::has_ended(pid)) continue;
            waiting = true;
            if (interrupted.insert(pid).second) ::kill(-pid, SIGINT);
        }
        if (!waiting || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (pid_t pid : pids) ::kill(-pid, SIGKILL);
}

void end_idle_batched() {
    std::vector<std::unique_ptr<Instance>> idle;
    {
        std::lock_guard<std::mutex> lk(pool().mu);
        idle = std::move(pool().idle);
        pool().idle.clear();
    }
    for (auto& i : idle) end_instance(std::move(i));
}

void set_command_sent_hook(std::function<void(pid_t)> hook) {
    std::lock_guard<std::mutex> lk(pool().mu);
    pool().sent_hook = std::move(hook);
}

}  // namespace commands::exiftool

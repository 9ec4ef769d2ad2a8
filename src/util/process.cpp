#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "util/os_error.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KELVRA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVRA_UNDER_ASAN 1
#endif
#endif
#ifdef KELVRA_UNDER_ASAN
#include <sanitizer/asan_interface.h>
#endif

extern char** environ;

namespace util::process {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::optional<fs::path> find_on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return fs::path(name);
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    return find_on_path(name, std::string(path));
}

std::optional<fs::path> find_on_path(const std::string& name, const std::string& p) {
    if (name.find('/') != std::string::npos) return fs::path(name);
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        const std::string dir = p.substr(start, end - start);
        if (!dir.empty()) {
            const fs::path cand = fs::path(dir) / name;
            struct stat st {};
            if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
                return cand;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string text_lossy(std::string_view b) {
    std::string out;
    out.reserve(b.size());
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    size_t i = 0;
    while (i < b.size()) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte (Unicode table 3-7).
        size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        size_t k = 1;
        while (k < n && i + k < b.size()) {
            const unsigned char cc = byte(i + k);
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (cc < l || cc > h) break;
            ++k;
        }
        if (k == n) {
            out.append(b.substr(i, n));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += k;
    }
    return out;
}

namespace {

struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct Argv {
    std::vector<std::string> copy;
    std::vector<char*> ptrs;
    explicit Argv(const std::vector<std::string>& argv) : copy(argv) {
        for (auto& a : copy) ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
    }
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// What the child of spawn_exec needs, and where it leaves the error of a
// failed start. It shares the app's memory until it execs.
struct ChildStart {
    const char* exe;
    char* const* argv;
    const char* cwd;  // or null
    int fds[3];
    int nice;
    pid_t parent;
    int error;
};

// The child's side: only system calls, on a stack of its own, in the app's
// memory (the starting thread waits meanwhile).
int child_main(void* data) {
    ChildStart& c = *static_cast<ChildStart*>(data);
    const auto fail = [&c](int e) {
        c.error = e;
        ::_exit(127);
    };
    // A handler of the app's must never run here, on this stack in the
    // app's memory: every caught signal goes back to its default. SIGPIPE,
    // which the app ignores, too.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) != 0) continue;
        if (sig == SIGPIPE || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
        }
    }
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != c.parent) ::_exit(127);  // the app ended before the line above
    for (int target = 0; target < 3; ++target) {
        int fd = c.fds[target];
        if (fd < 0) {
            fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
            if (fd < 0) fail(errno);
        }
        if (fd == target) {
            ::fcntl(fd, F_SETFD, 0);
        } else if (::dup2(fd, target) < 0) {
            fail(errno);
        }
    }
    if (c.cwd && ::chdir(c.cwd) != 0) fail(errno);
    // Lowering one's own priority cannot be refused.
    if (c.nice != 0) (void)::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + c.nice);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(c.exe, c.argv, environ);
    fail(errno);
    return 127;
}

// Starts `exe` in a process group of its own, killed when the starting
// thread ends, with `fds` as its 0, 1 and 2 (-1: /dev/null), in `cwd`, `nice`
// below the app. A failure to start (exec, chdir) is the system's error text.
//
// The child shares the app's memory until it execs (clone with CLONE_VM and
// CLONE_VFORK, as posix_spawn does): a fork would write-protect all of the
// app's memory until then, and every thread of the app would take a fault on
// each page it writes meanwhile, which with a roll's previews starting six
// at a time kept the window's main thread busy with nothing else.
Result<pid_t> spawn_exec(const fs::path& exe, const Argv& args, const std::optional<fs::path>& cwd,
                         const int (&fds)[3], int nice = 0) {
    constexpr size_t kStack = 256 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return err(os_error_text(errno));
    const std::string exe_text = exe.string();
    const std::string cwd_text = cwd ? cwd->string() : std::string();
    ChildStart c{exe_text.c_str(), args.ptrs.data(), cwd ? cwd_text.c_str() : nullptr, {fds[0], fds[1], fds[2]},
                 nice, ::getpid(), 0};
    // No signal reaches the child before it has put the default handlers
    // back; this thread's mask is restored as soon as it has started.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &c);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
#ifdef KELVRA_UNDER_ASAN
    // The child ran instrumented code on this stack and never returned from
    // it (it exec'd): AddressSanitizer still marks its frames' guard zones,
    // and memory mapped at these addresses later would be taken for them.
    ASAN_UNPOISON_MEMORY_REGION(stack, kStack);
#endif
    ::munmap(stack, kStack);
    if (pid < 0) return err(os_error_text(clone_error));
    if (c.error != 0) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return err(os_error_text(c.error));
    }
    return pid;
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int ms_until(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    // Rounded up: a wait never ends before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

void set_status(Output& o, int st) {
    if (WIFEXITED(st)) {
        o.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        o.signaled = true;
        o.status = 128 + WTERMSIG(st);
    }
}

// A thread that lives as long as the process and forks the long-running
// children: PR_SET_PDEATHSIG fires when the forking thread ends, and a
// worker thread may end long before the app does.
class Keeper {
public:
    static Keeper& get() {
        static Keeper* k = new Keeper();  // never destroyed: its thread runs to the end
        return *k;
    }
    template <class F>
    auto call(F&& fn) -> decltype(fn()) {
        std::packaged_task<decltype(fn())()> task(std::forward<F>(fn));
        auto fut = task.get_future();
        {
            std::lock_guard<std::mutex> lk(mu_);
            jobs_.emplace_back([&task] { task(); });
        }
        cv_.notify_one();
        return fut.get();
    }

private:
    Keeper() {
        std::thread([this] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock<std::mutex> lk(mu_);
                    cv_.wait(lk, [this] { return !jobs_.empty(); });
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                job();
            }
        }).detach();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace

std::string timeout_text(const std::string& program, std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return program + " did not finish within " + amount + " and was stopped";
}

std::chrono::milliseconds tool_timeout(std::chrono::milliseconds fallback) {
    if (const char* v = std::getenv("KELVRA_TOOL_TIMEOUT_MS"); v && *v) {
        char* end = nullptr;
        const long long n = std::strtoll(v, &end, 10);
        if (end && *end == '\0' && n > 0) return std::chrono::milliseconds(n);
    }
    return fallback;
}

Result<Output> run(const std::vector<std::string>& argv, const Options& opts) {
    if (argv.empty()) return err("no program to run");
    const auto exe = find_on_path(argv[0]);
    if (!exe) return err(os_error_text(ENOENT));

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (opts.capture) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return err(os_error_text(errno));
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            const int e = errno;
            close_fd(out_pipe[0]);
            close_fd(out_pipe[1]);
            return err(os_error_text(e));
        }
    }
    const Argv args(argv);
    const int fds[3] = {-1, out_pipe[1], err_pipe[1]};
    std::optional<Clock::time_point> deadline =
        opts.timeout ? std::optional<Clock::time_point>(Clock::now() + *opts.timeout) : std::nullopt;
    auto started = spawn_exec(*exe, args, opts.cwd, fds, opts.nice);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (!started) {
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        return std::move(started).take_error();
    }
    const pid_t pid = *started;
    int pidfd = open_pidfd(pid);
    if (opts.on_start) opts.on_start(pid);
    bool interrupted = false;

    Output result;
    // Drains both pipes together (a child filling one never blocks) and
    // watches the child itself, so a child that hands its pipes on to one of
    // its own still ends the run when it exits.
    pollfd fds_poll[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    bool exited = false;
    char buf[65536];
    for (;;) {
        const bool pipes_open = fds_poll[0].fd >= 0 || fds_poll[1].fd >= 0;
        if (!pipes_open && (exited || pidfd < 0)) break;
        const int rc = ::poll(fds_poll, 3, ms_until(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (rc == 0) {
            result.timed_out = true;
            if (opts.interrupt_grace && !interrupted && !exited) {
                // Past the deadline: first an interrupt, so the tool can
                // clean up, and the kill only when the grace runs out.
                ::kill(-pid, SIGINT);
                interrupted = true;
                deadline = Clock::now() + *opts.interrupt_grace;
                continue;
            }
            // The whole group goes, and the pipes close.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            deadline.reset();
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds_poll[i].fd < 0 || !(fds_poll[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds_poll[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(fds_poll[i].fd);
            }
        }
        if (fds_poll[2].fd >= 0 && (fds_poll[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            exited = true;
            fds_poll[2].fd = -1;  // still owned by pidfd; polled no more
            // What the child left behind in its group ends with it.
            ::kill(-pid, SIGKILL);
        }
    }
    for (int i = 0; i < 2; ++i) close_fd(fds_poll[i].fd);
    if (pidfd >= 0) ::close(pidfd);
    if (opts.on_end) {
        // Not reaped yet, so the id can't name another process meanwhile.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        opts.on_end(pid);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    set_status(result, st);
    return result;
}

Status spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return err("no program to run");
    const auto exe = find_on_path(argv[0]);
    if (!exe) return err(os_error_text(ENOENT));
    FileActions fa;
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
    const Argv args(argv);
    // The child starts with no signal blocked, whatever this thread blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe->c_str(), &fa.fa, &attr, args.ptrs.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return err(os_error_text(rc));
    std::thread([pid] {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

// ---- long-running children ---------------------------------------------------

Child::Child(Child&& o) noexcept : pid_(o.pid_), reaped_(o.reaped_), in_(o.in_), out_(o.out_), err_(o.err_) {
    o.pid_ = -1;
    o.reaped_.reset();
    o.in_ = o.out_ = o.err_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        end();
        pid_ = o.pid_;
        reaped_ = o.reaped_;
        in_ = o.in_;
        out_ = o.out_;
        err_ = o.err_;
        o.pid_ = -1;
        o.reaped_.reset();
        o.in_ = o.out_ = o.err_ = -1;
    }
    return *this;
}

Child::~Child() { end(); }

Result<Child> Child::start(const std::vector<std::string>& argv, const Options& opts) {
    if (argv.empty()) return util::err("no program to run");
    const auto exe = find_on_path(argv[0]);
    if (!exe) return util::err(os_error_text(ENOENT));
    int p[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    const auto close_all = [&p] {
        for (auto& pair : p) {
            close_fd(pair[0]);
            close_fd(pair[1]);
        }
    };
    for (auto& pair : p) {
        if (::pipe2(pair, O_CLOEXEC) != 0) {
            const int e = errno;
            close_all();
            return util::err(os_error_text(e));
        }
    }
    const Argv args(argv);
    const int fds[3] = {p[0][0], p[1][1], p[2][1]};
    auto started = Keeper::get().call([&] { return spawn_exec(*exe, args, opts.cwd, fds); });
    close_fd(p[0][0]);
    close_fd(p[1][1]);
    close_fd(p[2][1]);
    if (!started) {
        close_all();
        return std::move(started).take_error();
    }
    Child c;
    c.pid_ = *started;
    c.in_ = p[0][1];
    c.out_ = p[1][0];
    c.err_ = p[2][0];
    return c;
}

int Child::end() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    if (pid_ < 0) return -1;
    int st = 0;
    if (reaped_) {
        st = *reaped_;
    } else {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    reaped_.reset();
    return st;
}

int Child::interrupt_and_end(std::chrono::milliseconds grace) {
    if (pid_ < 0 || reaped_) return end();
    close_fd(in_);
    ::kill(-pid_, SIGINT);
    const int pidfd = open_pidfd(pid_);
    const auto deadline = Clock::now() + grace;
    // The outputs are drained meanwhile: a tool blocked on a full pipe
    // could not end.
    pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {pidfd, POLLIN, 0}};
    char buf[65536];
    while (!has_ended(pid_)) {
        const int ms = ms_until(deadline);
        if (ms == 0) break;
        const int rc = ::poll(fds, 3, pidfd >= 0 ? ms : std::min(ms, 10));
        if (rc < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) fds[i].fd = -1;
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return end();
}

bool has_ended(pid_t pid) {
    siginfo_t info{};
    info.si_pid = 0;
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
        if (errno != EINTR) return true;
    }
}

bool Child::running() {
    if (pid_ < 0 || reaped_) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) {
        // Whatever it left in its group goes with it.
        ::kill(-pid_, SIGKILL);
        reaped_ = st;
    }
    return false;
}

Status write_all(int fd, std::string_view data, Clock::time_point deadline) {
    // SIGPIPE is held back in this thread while writing, and one that the
    // write raised is taken off again, so a reader that went away is EPIPE.
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    Status result;
    size_t done = 0;
    while (done < data.size()) {
        pollfd pfd{fd, POLLOUT, 0};
        const int rc = ::poll(&pfd, 1, ms_until(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) {
            result = err("timed out");
            break;
        }
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
                    const int e = errno;
            if (e == EINTR || e == EAGAIN) continue;
            result = err(os_error_text(e));
            if (e == EPIPE && !was_pending) {
                const timespec zero{0, 0};
                ::sigtimedwait(&pipe_set, nullptr, &zero);
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return result;
}

}  // namespace util::process

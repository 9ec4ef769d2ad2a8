/*
 * Runs the bridge executable as a child process and speaks to it in lines of JSON over two pipes.
 * The constructor spawns it, send writes a numbered request, and read_some alone reads the output,
 * sorting it into replies by id and a list of events. The waiting methods call read_some until
 * what they need has arrived or time runs out. finish closes the input, which tells the bridge to
 * end, and collects the rest of the output and the exit status. Standard error goes to a temporary
 * file that the destructor deletes.
 */
#include "support/bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/temp_dir.hpp"

extern char** environ;

namespace testing_support {

namespace {

// Starts from the test's own environment, removes the bridge's variables so that outer settings
// cannot leak in, and points the home and XDG folders into the given home. The extras come last
// and so can override or remove any of these.
std::vector<std::string> make_env(const std::filesystem::path& home, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        const auto eq = s.find('=');
        if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    env.erase("KELVRA_MANIFEST");
    env.erase("KELVRA_OUTPUT");
    env["HOME"] = home.string();
    env["XDG_CACHE_HOME"] = (home / ".cache").string();
    env["XDG_DATA_HOME"] = (home / ".local" / "share").string();
    for (const auto& [k, v] : extra) {
        if (v == "\x01unset") {
            env.erase(k);
        } else {
            env[k] = v;
        }
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

// Reads the peak resident size from Linux's /proc. The result is 0 when the line is not found, as
// it is once the process has been reaped, so ask while it still runs.
uint64_t peak_memory_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

Bridge::Bridge(const std::filesystem::path& home, std::vector<std::string> args,
               std::map<std::string, std::string> env) {
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the test's pipe ends out of the children. A child holding a copy of its
    // own input's write end would never see that input end. The copies made by dup2 below lose the
    // flag and stay open.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    err_path_ = std::filesystem::temp_directory_path() / ("kelvra-bridge-stderr-" + std::to_string(::getpid()) + "-" + std::to_string(rand()) + ".txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    // A file, unlike a pipe nobody reads, cannot fill up and block the child.
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv_s{KELVRA_BRIDGE_PATH};
    for (auto& a : args) argv_s.push_back(a);
    std::vector<char*> argv;
    // These pointers lead into argv_s, which must not change or go away before the spawn.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = make_env(home, env);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, KELVRA_BRIDGE_PATH, &fa, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("spawn kelvra-bridge");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    // Applies to the whole test process: writing to a bridge that has exited then fails with an
    // error, which send_raw turns into an exception, instead of killing the tests.
    signal(SIGPIPE, SIG_IGN);
}

Bridge::~Bridge() {
    // A status of 0 or more means finish has already reaped the child, and its pid may by now
    // belong to another process.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
    }
    if (in_fd_ >= 0) ::close(in_fd_);
    if (out_fd_ >= 0) ::close(out_fd_);
    std::error_code ec;
    std::filesystem::remove(err_path_, ec);
}

// Returns true when bytes arrived, even if they complete no line. A timeout, the end of the output
// and an error all give false.
bool Bridge::read_some(std::chrono::milliseconds timeout) {
    pollfd p{out_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r <= 0) return false;
    char tmp[65536];
    const ssize_t n = ::read(out_fd_, tmp, sizeof tmp);
    if (n <= 0) return false;
    out_text_.append(tmp, static_cast<size_t>(n));
    buf_.append(tmp, static_cast<size_t>(n));
    size_t nl;
    // Takes complete lines only; a partial one stays in buf_ until a later read brings its end.
    while ((nl = buf_.find('\n')) != std::string::npos) {
        const std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (line.empty() || line[0] != '{') continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        if (j.contains("event")) {
            lines_.push_back(j);
            events_.push_back(j);
        } else if (j.contains("id") && j.contains("ok")) {
            lines_.push_back(j);
            Reply rep;
            rep.ok = j["ok"].get<bool>();
            rep.value = rep.ok ? j["value"] : j["error"];
            if (j["id"].is_number_integer()) replies_[j["id"].get<long>()] = rep;
        }
    }
    return true;
}

void Bridge::send_raw(const std::string& line) {
    const std::string s = line + "\n";
    // A pipe may accept only part of a long request, so writing goes on from where it stopped.
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::write(in_fd_, s.data() + off, s.size() - off);
        if (n <= 0) throw std::runtime_error("write to bridge failed");
        off += static_cast<size_t>(n);
    }
}

long Bridge::send(const std::string& cmd, const nlohmann::json& args) {
    const long id = next_id_++;
    nlohmann::json req{{"id", id}, {"cmd", cmd}, {"args", args}};
    send_raw(req.dump());
    return id;
}

// Looks in the map before checking the clock, so a reply already read is returned even after the
// deadline. Each reply can be taken once; those for other ids stay, so requests may be awaited in
// any order.
Reply Bridge::wait_reply(long id, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto it = replies_.find(id);
        if (it != replies_.end()) {
            Reply r = it->second;
            replies_.erase(it);
            return r;
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("bridge reply timed out");
        read_some(std::chrono::milliseconds(100));
    }
}

Reply Bridge::call(const std::string& cmd, const nlohmann::json& args, std::chrono::seconds timeout) {
    return wait_reply(send(cmd, args), timeout);
}

// Events are never removed, so n counts from the start of the process: to wait for one more after
// two, ask for three. The result may hold more than n.
std::vector<nlohmann::json> Bridge::wait_events(const std::string& name, size_t n, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<nlohmann::json> out;
        for (const auto& e : events_)
            if (e["event"] == name) out.push_back(e["payload"]);
        if (out.size() >= n) return out;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("bridge events timed out");
        read_some(std::chrono::milliseconds(100));
    }
}

int Bridge::finish(std::chrono::seconds timeout) {
    if (in_fd_ >= 0) {
        ::close(in_fd_);
        in_fd_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Keeps going past the deadline as long as output still arrives.
    while (read_some(std::chrono::milliseconds(200)) || std::chrono::steady_clock::now() < deadline) {
        int st;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // The pipe can still hold output after the child has exited, so it is emptied before
            // the status is returned.
            while (read_some(std::chrono::milliseconds(50))) {
            }
            // A death by signal is reported as a shell does: SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
    }
    throw std::runtime_error("bridge did not exit");
}

std::string Bridge::stderr_text() const { return read_file(err_path_); }

RunResult run_bridge(const std::filesystem::path& home, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& input) {
    Bridge b(home, args, env);
    if (!input.empty()) b.send_raw(input);
    RunResult r;
    r.status = b.finish();
    r.out = b.stdout_text();
    // Must be read while b exists, since its destructor removes the file.
    r.err = b.stderr_text();
    return r;
}

}  // namespace testing_support

#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "util/os_error.hpp"

extern char** environ;

namespace util::process {

namespace fs = std::filesystem;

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

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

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
    FileActions fa;
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
    if (opts.capture) {
        posix_spawn_file_actions_adddup2(&fa.fa, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa.fa, err_pipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
    }
    if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa.fa, opts.cwd->c_str());

    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe->c_str(), &fa.fa, nullptr, args.data(), environ);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        return err(os_error_text(rc));
    }

    Output result;
    if (opts.capture) {
        // Drain both pipes together so a child filling one never blocks.
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open_count = 2;
        char buf[65536];
        while (open_count > 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
        for (auto& f : fds)
            if (f.fd >= 0) ::close(f.fd);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) {
        result.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        result.signaled = true;
        result.status = 128 + WTERMSIG(st);
    }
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
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe->c_str(), &fa.fa, nullptr, args.data(), environ);
    if (rc != 0) return err(os_error_text(rc));
    std::thread([pid] {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace util::process

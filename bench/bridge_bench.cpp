// Sync command round trips through the real kelvra-bridge executable:
// get_app_version requests written in batches (pipelined) and their replies
// read back. Peer in the same run: the same lines through a child of this
// program that answers each with a fixed reply line, written once it has
// taken in what the pipe held (the pipes and a process reading and writing
// lines, no command: what no bridge can beat). Target: at least 50,000 calls per second (at
// most 20 µs a call) in batches of 1,000 and 10,000.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"

extern char** environ;

namespace {

// The peer: this program with --echo (see echo_lines).
std::vector<std::string> peer_argv() {
    std::error_code ec;
    return {std::filesystem::read_symlink("/proc/self/exe", ec).string(), "--echo"};
}

// A fixed reply for each line read, the replies to one read written together.
int echo_lines() {
    static const std::string reply = R"({"id":0,"ok":true,"value":"0"})" "\n";
    char buf[1 << 16];
    std::string out;
    for (;;) {
        const ssize_t r = ::read(0, buf, sizeof buf);
        if (r <= 0) return 0;
        out.clear();
        for (ssize_t i = 0; i < r; ++i)
            if (buf[i] == '\n') out += reply;
        for (size_t off = 0; off < out.size();) {
            const ssize_t w = ::write(1, out.data() + off, out.size() - off);
            if (w <= 0) return 1;
            off += static_cast<size_t>(w);
        }
    }
}

class BridgeProcess {
public:
    // kelvra-bridge, or the peer when `argv` is given.
    explicit BridgeProcess(std::vector<std::string> argv = {}) {
        const bool bridge = argv.empty();
        if (bridge) argv = {KELVRA_BRIDGE_PATH};
        home_ = std::filesystem::temp_directory_path() / ("kelvra-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e) {
            const std::string s(*e);
            if (s.rfind("HOME=", 0) == 0 || s.rfind("KELVRA_MANIFEST=", 0) == 0) continue;
            env_s.push_back(s);
        }
        env_s.push_back("HOME=" + home_.string());
        env_s.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());
        std::vector<char*> envp;
        for (auto& s : env_s) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0)
            throw std::runtime_error("spawn " + argv[0]);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        signal(SIGPIPE, SIG_IGN);
        // Start-up lines end with the set-up step's.
        if (bridge) read_until_lines_with("No manifest path to emit to frontend", 1);
    }
    ~BridgeProcess() {
        ::close(in_);
        int st;
        ::waitpid(pid_, &st, 0);
        ::close(out_);
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Writes `n` requests from a second thread and reads until all `n` replies came.
    void round_trips(int n) {
        std::string batch;
        for (int i = 0; i < n; ++i) batch += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"get_app_version\"}\n";
        std::thread writer([this, &batch] {
            size_t off = 0;
            while (off < batch.size()) {
                const ssize_t w = ::write(in_, batch.data() + off, batch.size() - off);
                if (w <= 0) return;
                off += static_cast<size_t>(w);
            }
        });
        read_until_lines_with("\"ok\":true", n);
        writer.join();
    }

private:
    void read_until_lines_with(const std::string& needle, int n) {
        int seen = 0;
        char buf[1 << 16];
        while (seen < n) {
            const ssize_t r = ::read(out_, buf, sizeof buf);
            if (r <= 0) throw std::runtime_error("bridge closed its output");
            pending_.append(buf, static_cast<size_t>(r));
            size_t start = 0, nl;
            while ((nl = pending_.find('\n', start)) != std::string::npos) {
                if (pending_.compare(start, nl - start, needle) == 0 ||
                    pending_.find(needle, start) < nl)
                    ++seen;
                start = nl + 1;
            }
            pending_.erase(0, start);
        }
    }

    std::filesystem::path home_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

void round_trips(benchmark::State& state, BridgeProcess& process) {
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) process.round_trips(batch);
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}

void BM_BridgeSyncRoundTrips(benchmark::State& state) {
    BridgeProcess bridge;
    round_trips(state, bridge);
}
BENCHMARK(BM_BridgeSyncRoundTrips)->Arg(1)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PeerEchoRoundTrips(benchmark::State& state) {
    BridgeProcess echo(peer_argv());
    round_trips(state, echo);
}
BENCHMARK(BM_PeerEchoRoundTrips)->Arg(1)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--echo") return echo_lines();
    using namespace bench_support;
    return run_google_benchmarks(argc, argv, [](const GoogleBenchmarkFigures& f, Targets& t) {
        // A call's time in µs, from the rate.
        const auto per_call = [&](const char* fn, const std::string& batch) -> std::optional<double> {
            auto rate = f.counter(fn, batch, "calls_per_s");
            if (!rate || !(*rate > 0)) return std::nullopt;
            return 1e6 / *rate;
        };
        for (const std::string batch : {"1000", "10000"}) {
            const std::string what = "get_app_version through kelvra-bridge, pipelined in batches of " + batch +
                                     " (50,000 calls/s)";
            auto ours = per_call("BM_BridgeSyncRoundTrips", batch);
            auto peer = per_call("BM_PeerEchoRoundTrips", batch);
            if (!ours) {
                t.not_taken(what, "BM_BridgeSyncRoundTrips/" + batch + " did not run");
                continue;
            }
            t.figure(what, *ours, "µs a call", 20,
                     peer ? std::optional<Peer>(Peer{*peer, "a child answering each line with a fixed reply"})
                          : std::nullopt);
        }
    });
}

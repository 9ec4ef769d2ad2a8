// Sync command round trips through the real kelvra-bridge executable:
// get_app_version requests written in batches (pipelined) and their replies
// read back. Target: at least 50,000 calls per second.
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

extern char** environ;

namespace {

class BridgeProcess {
public:
    BridgeProcess() {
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
        char* argv[] = {const_cast<char*>(KELVRA_BRIDGE_PATH), nullptr};
        if (posix_spawn(&pid_, KELVRA_BRIDGE_PATH, &fa, nullptr, argv, envp.data()) != 0)
            throw std::runtime_error("spawn kelvra-bridge");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        signal(SIGPIPE, SIG_IGN);
        // Start-up lines end with the set-up step's.
        read_until_lines_with("No manifest path to emit to frontend", 1);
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

void BM_BridgeSyncRoundTrips(benchmark::State& state) {
    BridgeProcess bridge;
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) bridge.round_trips(batch);
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BridgeSyncRoundTrips)->Arg(1)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

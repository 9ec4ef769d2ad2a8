// Shared by the roll benchmarks: the real kelvra-bridge driven over its
// pipes, a sampler of the peak memory of a process tree, and photo fixtures.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/process.hpp"

namespace bench_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fresh folder for one benchmark run with an empty HOME in it, which the
// bridges started from here inherit (no manifest either).
inline fs::path fresh_root(const std::string& name) {
    std::string tmpl = "/tmp/" + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    const fs::path root = tmpl;
    fs::create_directories(root / "home");
    fs::create_directories(root / "resources");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("KELVRA_RESOURCE_DIR", (root / "resources").c_str(), 1);
    ::unsetenv("KELVRA_MANIFEST");
    return root;
}

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline void run_ok(const std::vector<std::string>& argv) {
    auto r = util::process::run(argv);
    if (!r || !r->success()) throw std::runtime_error("failed: " + argv[0] + (r ? " " + r->err : ""));
}

// A photo-like JPEG of `w` x `h`: smooth colour with grain (a 24-megapixel
// one is about 9 MB, as a scan is).
inline void make_jpeg(const fs::path& out, int w, int h) {
    const fs::path dir = out.parent_path();
    const std::string W = std::to_string(w), H = std::to_string(h);
    run_ok({"vips", "gaussnoise", (dir / "noise.v").string(), W, H, "--sigma", "12", "--mean", "128"});
    run_ok({"vips", "xyz", (dir / "xyz.v").string(), W, H});
    run_ok({"vips", "linear", (dir / "xyz.v").string(), (dir / "ramp.v").string(), std::to_string(120.0 / w), "0"});
    run_ok({"vips", "extract_band", (dir / "ramp.v").string(), (dir / "x.v").string(), "0"});
    run_ok({"vips", "add", (dir / "x.v").string(), (dir / "noise.v").string(), (dir / "sum.v").string()});
    run_ok({"vips", "bandjoin_const", (dir / "sum.v").string(), (dir / "rgb.v").string(), "90 140"});
    run_ok({"vips", "cast", (dir / "rgb.v").string(), (dir / "u8.v").string(), "uchar"});
    run_ok({"vips", "copy", (dir / "u8.v").string(), out.string() + "[Q=90]", "--interpretation", "srgb"});
    for (const char* f : {"noise.v", "xyz.v", "ramp.v", "x.v", "sum.v", "rgb.v", "u8.v"}) fs::remove(dir / f);
}

// kelvra-bridge as the page's stand-in: requests sent one by one or several
// at once, each reply read back with the time it came; log lines and events
// on its output are skipped and counted.
class Bridge {
public:
    explicit Bridge(const std::string& exe) {
        auto c = util::process::Child::start({exe});
        if (!c) throw std::runtime_error("cannot start the bridge: " + c.error());
        child_ = std::move(c).value();
    }
    ~Bridge() { child_.end(); }
    pid_t pid() const { return child_.pid(); }
    size_t events() const { return events_; }

    struct Arrival {
        nlohmann::json reply;
        Clock::time_point at;
    };

    // Sends a request without waiting; returns its id.
    long send(const std::string& cmd, const nlohmann::json& args) {
        const long id = next_++;
        const std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        if (!util::process::write_all(child_.in(), line, Clock::now() + std::chrono::minutes(10)))
            throw std::runtime_error("bridge gone");
        return id;
    }
    // Whether the reply to `id` has come, reading what is there without waiting.
    bool arrived(long id) {
        read(0);
        return replies_.count(id) != 0;
    }
    // The reply to `id` and the time it came in.
    Arrival wait(long id) {
        for (;;) {
            auto it = replies_.find(id);
            if (it != replies_.end()) {
                Arrival a = std::move(it->second);
                replies_.erase(it);
                return a;
            }
            if (!read(600'000)) throw std::runtime_error("bridge silent");
        }
    }
    nlohmann::json call(const std::string& cmd, const nlohmann::json& args) { return wait(send(cmd, args)).reply; }

private:
    // Reads what comes within `timeout_ms` and files its replies; false when nothing came.
    bool read(int timeout_ms) {
        pollfd fds[2] = {{child_.out(), POLLIN, 0}, {child_.err(), POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) <= 0) return false;
        const auto now = Clock::now();
        char b[65536];
        if (fds[1].revents) {
            if (::read(child_.err(), b, sizeof b) <= 0) throw std::runtime_error("bridge ended");
        }
        if (fds[0].revents) {
            const ssize_t n = ::read(child_.out(), b, sizeof b);
            if (n <= 0) throw std::runtime_error("bridge ended");
            buf_.append(b, static_cast<size_t>(n));
        }
        for (size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
            const std::string l = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            if (l.empty() || l[0] != '{') continue;
            auto j = nlohmann::json::parse(l, nullptr, false);
            if (j.is_discarded()) continue;
            if (j.contains("event")) ++events_;
            if (j.contains("id") && j["id"].is_number_integer()) {
                const long id = j["id"].get<long>();
                replies_[id] = {std::move(j), now};
            }
        }
        return true;
    }

    util::process::Child child_;
    std::string buf_;
    long next_ = 1;
    size_t events_ = 0;
    std::map<long, Arrival> replies_;
};

// Resident memory of a process and all its descendants, sampled every
// 20 ms while it lives; `peak_mb()` is the largest sum seen.
class TreeMemory {
public:
    explicit TreeMemory(pid_t root) : root_(root), thread_([this] { sample(); }) {}
    ~TreeMemory() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double peak_mb() const { return static_cast<double>(peak_kb_) / 1024.0; }

private:
    void sample() {
        while (!done_) {
            std::map<pid_t, pid_t> parent;
            std::map<pid_t, long> rss_kb;
            for (const auto& e : fs::directory_iterator("/proc")) {
                const std::string name = e.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::ifstream st(e.path() / "status");
                std::string key;
                pid_t pid = std::stoi(name), ppid = 0;
                long rss = 0;
                for (std::string line; std::getline(st, line);) {
                    if (line.rfind("PPid:", 0) == 0) ppid = std::stoi(line.substr(5));
                    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
                }
                parent[pid] = ppid;
                rss_kb[pid] = rss;
            }
            long sum = 0;
            for (const auto& [pid, rss] : rss_kb) {
                for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
                    if (p == root_) {
                        sum += rss;
                        break;
                    }
                }
            }
            if (sum > peak_kb_) peak_kb_ = sum;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    pid_t root_;
    std::atomic<bool> done_{false};
    std::atomic<long> peak_kb_{0};
    std::thread thread_;
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench_support

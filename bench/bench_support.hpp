// Shared by the back end's benchmarks: how each says whether its targets
// are met (Targets, and run_google_benchmarks for the Google Benchmark
// programs), the real kelvra-bridge driven over its pipes, a sampler of the
// peak memory of a process tree, and photo fixtures.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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

// ---- targets ------------------------------------------------------------------------------------
// Each bench says, for each of its targets, its figure, the peer's from the
// same run, their ratio and "met" or "NOT met", in the words that
// bench/targets.mjs (the window benches) and bench_target in bench/load.sh
// (the shell benches) use too. Every target is an upper bound: on a figure
// (a time, a size) or on the figure's ratio to its peer (ours ÷ the peer's).
// What the bench is told, by its environment:
//   KELVRA_BENCH_STRICT=1        a missed target makes the exit status kMissedStatus
//   KELVRA_BENCH_TARGET_SCALE=F  every bound is F times what it is (0.01: every target missed on purpose)
//   KELVRA_BENCH_STRESS=N        the machine is loaded on purpose (bench/load.sh runs stress-ng
//                                beside the bench): the count says "loaded bounds" (no back-end
//                                target has a bound of its own for a loaded machine)

inline constexpr int kMissedStatus = 2;

inline std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A count the bench takes from its environment (rounds, photos), or its default.
inline int env_count(const char* name, int fallback) {
    const std::string v = env_text(name);
    if (v.empty()) return fallback;
    const int n = std::atoi(v.c_str());
    if (n < 1) throw std::runtime_error(std::string(name) + ": a count of 1 or more, not " + v);
    return n;
}

// True when the bench was told the machine is loaded on purpose.
inline bool told_loaded() {
    const std::string v = env_text("KELVRA_BENCH_STRESS");
    return !v.empty() && v != "0";
}

inline double target_scale() {
    const std::string v = env_text("KELVRA_BENCH_TARGET_SCALE");
    if (v.empty()) return 1;
    char* end = nullptr;
    const double f = std::strtod(v.c_str(), &end);
    if (end == v.c_str() || *end != '\0' || !(f > 0)) throw std::runtime_error("KELVRA_BENCH_TARGET_SCALE: a number above 0, not " + v);
    return f;
}

// A figure as the reports print it: three significant digits or whole
// units, with thousands separated ("1,675", "3.06", "0.512").
inline std::string figure_text(double v) {
    if (!std::isfinite(v)) return "—";
    const double a = std::fabs(v);
    if (a >= 1000) {
        const std::string digits = fmt::format("{:.0f}", a);
        std::string out = v < 0 ? "-" : "";
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
            out += digits[i];
        }
        return out;
    }
    if (a >= 100) return fmt::format("{:.0f}", v);
    if (a >= 10) return fmt::format("{:.1f}", v);
    if (a >= 1) return fmt::format("{:.2f}", v);
    return fmt::format("{:.3f}", v);
}

struct Peer {
    double value;
    std::string name;  // what the peer is: "one batch-mode ExifTool fed the same writes"
};

class Targets {
public:
    Targets() : scale_(target_scale()), strict_(env_text("KELVRA_BENCH_STRICT") == "1") {}

    // The figure held to `bound` × the peer's.
    void ratio(const std::string& what, double ours, const Peer& peer, const std::string& unit, double bound) {
        const double r = ours / peer.value;
        const double b = bound * scale_;
        line(what, ours, unit, peer, fmt::format("target <= {} ×{}", figure_text(b), scaled(bound, "×")), r <= b);
    }
    // The same, with the ratio held to `bound` taken otherwise than from the
    // two figures (`how`: "the median of the rounds' own ratios").
    void ratio(const std::string& what, double ours, const Peer& peer, const std::string& unit, double bound,
               double taken, const std::string& how) {
        const double b = bound * scale_;
        line(what, ours, unit, peer, fmt::format("target <= {} ×{}", figure_text(b), scaled(bound, "×")), taken <= b,
             fmt::format("ratio {} × ({})", std::isfinite(taken) ? fmt::format("{:.3f}", taken) : "—", how));
    }
    // The figure held to `bound` in its own unit, the peer's from the same run beside it when it has one.
    void figure(const std::string& what, double ours, const std::string& unit, double bound,
                const std::optional<Peer>& peer = std::nullopt) {
        const double b = bound * scale_;
        line(what, ours, unit, peer, fmt::format("target <= {} {}{}", figure_text(b), unit, scaled(bound, unit)), ours <= b);
    }
    // A target whose figure this run did not take (filtered out, or failed).
    void not_taken(const std::string& what, const std::string& why) {
        std::printf("target: %s: not taken (%s)\n", what.c_str(), why.c_str());
        ++not_taken_;
    }

    // Prints the count and returns the exit status: kMissedStatus when a
    // target was missed and the bench was told to be strict, else 0.
    int finish() const {
        std::string text = met_ + missed_ + not_taken_ ? fmt::format("targets: {} met, {} NOT met", met_, missed_)
                                                       : std::string("targets: none in this bench");
        if (not_taken_) text += fmt::format(", {} not taken", not_taken_);
        text += told_loaded() ? fmt::format("; loaded bounds (KELVRA_BENCH_STRESS={})", env_text("KELVRA_BENCH_STRESS"))
                              : std::string("; quiet bounds (KELVRA_BENCH_STRESS unset)");
        if (scale_ != 1) text += fmt::format("; every bound scaled by {} (KELVRA_BENCH_TARGET_SCALE)", scale_);
        if (strict_ && missed_) text += fmt::format("; exit status {} (KELVRA_BENCH_STRICT=1)", kMissedStatus);
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        return strict_ && missed_ ? kMissedStatus : 0;
    }

private:
    std::string scaled(double bound, const std::string& unit) const {
        if (scale_ == 1) return "";
        return fmt::format(" (the bound {} {} scaled by {})", figure_text(bound), unit, scale_);
    }
    void line(const std::string& what, double ours, const std::string& unit, const std::optional<Peer>& peer,
              const std::string& target, bool ok, const std::string& ratio_text = "") {
        std::string text = fmt::format("target: {}: ours {} {}", what, figure_text(ours), unit);
        if (peer) {
            text += fmt::format(", peer {} {} ({}), {}", figure_text(peer->value), unit, peer->name,
                                ratio_text.empty() ? fmt::format("ratio {:.3f} ×", ours / peer->value) : ratio_text);
        } else {
            text += ", no peer in this bench";
        }
        text += fmt::format(", {}: {}", target, ok ? "met" : "NOT met");
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        ++(ok ? met_ : missed_);
    }

    double scale_;
    bool strict_;
    int met_ = 0;
    int missed_ = 0;
    int not_taken_ = 0;
};

// ---- Google Benchmark programs ----------------------------------------------------------------
// The runs' figures kept by benchmark while the usual display shows them, so
// that a program can hold them to its targets once they have run.
class GoogleBenchmarkFigures : public benchmark::BenchmarkReporter {
public:
    GoogleBenchmarkFigures() : display_(benchmark::CreateDefaultDisplayReporter()) {}
    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred) runs_.push_back(r);
        display_->ReportRuns(runs);
    }
    void Finalize() override { display_->Finalize(); }

    // A benchmark's figure, by its function's name and arguments ("1000",
    // "800/40"): its median over repetitions, or of its runs when no median
    // was reported. `value` reads the figure from a run; nothing when the
    // benchmark did not run (filtered out, or failed).
    std::optional<double> figure(const std::string& function, const std::string& args,
                                 const std::function<double(const Run&)>& value) const {
        std::vector<double> each;
        for (const auto& r : runs_) {
            if (r.run_name.function_name != function || r.run_name.args != args) continue;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") return value(r);
                continue;
            }
            each.push_back(value(r));
        }
        if (each.empty()) return std::nullopt;
        return median(each);
    }
    // Its real time per iteration, in milliseconds.
    std::optional<double> real_ms(const std::string& function, const std::string& args = "") const {
        return figure(function, args, [](const Run& r) { return r.GetAdjustedRealTime() * to_ms(r.time_unit); });
    }
    std::optional<double> cpu_ms(const std::string& function, const std::string& args = "") const {
        return figure(function, args, [](const Run& r) { return r.GetAdjustedCPUTime() * to_ms(r.time_unit); });
    }
    std::optional<double> counter(const std::string& function, const std::string& args, const std::string& name) const {
        return figure(function, args, [&](const Run& r) {
            auto c = r.counters.find(name);
            return c == r.counters.end() ? std::nan("") : static_cast<double>(c->second);
        });
    }

private:
    static double to_ms(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kNanosecond: return 1e-6;
            case benchmark::kMicrosecond: return 1e-3;
            case benchmark::kMillisecond: return 1;
            case benchmark::kSecond: return 1e3;
        }
        return 1;
    }
    std::unique_ptr<benchmark::BenchmarkReporter> display_;
    std::vector<Run> runs_;
};

// The main of a Google Benchmark program with targets: runs the benchmarks
// the command line picks, then `hold` holds their figures to the targets.
// Returns the exit status (Targets::finish).
inline int run_google_benchmarks(int argc, char** argv,
                                 const std::function<void(const GoogleBenchmarkFigures&, Targets&)>& hold) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Targets targets;  // a wrong KELVRA_BENCH_TARGET_SCALE stops it before the runs
    GoogleBenchmarkFigures figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    benchmark::Shutdown();
    hold(figures, targets);
    return targets.finish();
}

}  // namespace bench_support

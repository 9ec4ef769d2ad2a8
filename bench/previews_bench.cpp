// Preview rendering against vipsthumbnail (libvips-tools) on the same files
// in the same run: a 24-megapixel JPEG at 800 and 1600 px, and a batch of 40
// such photos at 800 px. Both sides start one process per photo and run it
// as the app runs its renders (libvips on one thread, niceness +10), so the
// figures compare like with like. Peak memory is the largest resident set
// of one rendering child, reported as the counter "peak_MB".
// Targets: at most 1.2 x vipsthumbnail's time, at most 200 MB at the peak.
//
// Run: build/previews_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// (about two minutes on 8 cores).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/previews.hpp"
#include "commands/previews_image.hpp"
#include "shell/app.hpp"
#include "util/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Setup {
    fs::path root;
    fs::path photo;                  // the 24 MP JPEG
    std::vector<std::string> batch;  // 40 names for it (hard links)
    shell::StateRegistry state;
    std::unique_ptr<shell::AppHandle> app;
};

// A 6000 x 4000 photo-like JPEG: smooth colour with grain, about 9 MB.
void make_photo(const fs::path& path) {
    commands::previews::image::init();
    VipsImage *xyz, *x, *y, *xs, *ys, *mix, *noise, *r, *g, *b, *rgb, *u8, *srgb;
    vips_xyz(&xyz, 6000, 4000, nullptr);
    vips_extract_band(xyz, &x, 0, nullptr);
    vips_extract_band(xyz, &y, 1, nullptr);
    vips_linear1(x, &xs, 255.0 / 6000, 0, nullptr);
    vips_linear1(y, &ys, 255.0 / 4000, 0, nullptr);
    vips_add(xs, ys, &mix, nullptr);
    vips_gaussnoise(&noise, 6000, 4000, "sigma", 12.0, "mean", 0.0, nullptr);
    vips_add(xs, noise, &r, nullptr);
    vips_add(ys, noise, &g, nullptr);
    vips_linear1(mix, &b, 0.5, 0, nullptr);
    VipsImage* bands[3] = {r, g, b};
    vips_bandjoin(bands, &rgb, 3, nullptr);
    vips_cast_uchar(rgb, &u8, nullptr);
    vips_copy(u8, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    if (vips_jpegsave(srgb, path.c_str(), "Q", 90, nullptr) != 0)
        throw std::runtime_error(std::string("cannot write the photo: ") + vips_error_buffer());
    for (VipsImage* i : {xyz, x, y, xs, ys, mix, noise, r, g, b, rgb, u8, srgb}) g_object_unref(i);
}

std::string self_path() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

Setup& setup() {
    static Setup* s = [] {
        auto* st = new Setup;
        char tmpl[] = "/tmp/kelvra-previews-bench-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        st->root = tmpl;
        fs::create_directories(st->root / "photos");
        fs::create_directories(st->root / "peer");
        ::setenv("XDG_CACHE_HOME", (st->root / "cache").c_str(), 1);
        // The app's image tool works on one thread unless told otherwise;
        // vipsthumbnail is told the same.
        ::setenv("VIPS_CONCURRENCY", "1", 1);
        st->photo = st->root / "photos" / "frame.jpg";
        // Made by a child process, so that its memory does not count in the
        // peak of the rendering children (they inherit the parent's high-water
        // mark at spawn).
        auto made = util::process::run({self_path(), "--make-photo", st->photo.string()});
        if (!made || !made->success()) throw std::runtime_error("cannot make the photo");
        for (int i = 0; i < 40; ++i) {
            const fs::path link = st->root / "photos" / ("roll-" + std::to_string(i) + ".jpg");
            fs::create_hard_link(st->photo, link);
            st->batch.push_back(link.string());
        }
        st->app = std::make_unique<shell::AppHandle>(&st->state, nullptr, nullptr);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(setup().root, ec);
        });
        return st;
    }();
    return *s;
}

void clear_cache() {
    std::error_code ec;
    fs::remove_all(setup().root / "cache" / "com.kelvra.helper" / "previews", ec);
}

// Runs a child and returns its peak resident set in MB (an upper bound: the
// child starts from this process's own high-water mark).
double peak_mb(const std::vector<std::string>& argv) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

std::vector<std::string> ours_argv(uint32_t px, const fs::path& in, const fs::path& out) {
    return {commands::previews::sips_program(),
            "-Z",
            std::to_string(px),
            "-s",
            "format",
            "jpeg",
            "-s",
            "formatOptions",
            "80",
            in.string(),
            "--out",
            out.string()};
}
std::vector<std::string> peer_argv(uint32_t px, const fs::path& in, const fs::path& out) {
    return {"vipsthumbnail", in.string(), "-s", std::to_string(px), "-o", out.string() + "[Q=80]"};
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Ours and vipsthumbnail take turns photo by photo, so that the load of a
// shared machine weighs on both alike. Arguments: size, number of photos.
void BM_PreviewVsVipsthumbnail(benchmark::State& state) {
    auto& s = setup();
    const auto px = static_cast<uint32_t>(state.range(0));
    const auto count = static_cast<size_t>(state.range(1));
    double ours = 0, peer = 0;
    size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clear_cache();
        state.ResumeTiming();
        for (size_t i = 0; i < count; ++i) {
            const std::string& photo = count == 1 ? s.photo.string() : s.batch[i];
            auto t0 = Clock::now();
            auto r = commands::previews::generate_preview_impl(*s.app, photo, px);
            ours += seconds_since(t0);
            if (!r) state.SkipWithError(r.error().c_str());
            t0 = Clock::now();
            util::process::Options below;  // as the app's renders run
            below.nice = commands::previews::kRenderNice;
            auto p = util::process::run(peer_argv(px, photo, s.root / "peer" / ("p" + std::to_string(i) + ".jpg")), below);
            peer += seconds_since(t0);
            if (!p || !p->success()) state.SkipWithError("vipsthumbnail failed");
            ++n;
        }
    }
    state.counters["ours_ms"] = 1000 * ours / static_cast<double>(n);
    state.counters["vipsthumbnail_ms"] = 1000 * peer / static_cast<double>(n);
    state.counters["ratio"] = ours / peer;
    state.counters["ours_peak_MB"] = peak_mb(ours_argv(px, s.photo, s.root / "peak.jpg.part"));
    state.counters["vipsthumbnail_peak_MB"] = peak_mb(peer_argv(px, s.photo, s.root / "peer" / "peak.jpg"));
}

BENCHMARK(BM_PreviewVsVipsthumbnail)
    ->Args({800, 1})
    ->Args({1600, 1})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PreviewVsVipsthumbnail)->Args({800, 40})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--make-photo") {
        make_photo(argv[2]);
        return 0;
    }
    using namespace bench_support;
    return run_google_benchmarks(argc, argv, [](const GoogleBenchmarkFigures& f, Targets& t) {
        const std::string peer = "vipsthumbnail, one libvips thread, nice +10";
        for (const auto& [args, label] : std::vector<std::pair<std::string, std::string>>{
                 {"800/1", "one 24 MP JPEG at 800 px"}, {"1600/1", "one 24 MP JPEG at 1600 px"},
                 {"800/40", "a batch of 40 at 800 px, per photo"}}) {
            const std::string what = label + ", cache miss";
            const auto ours = f.counter("BM_PreviewVsVipsthumbnail", args, "ours_ms");
            const auto theirs = f.counter("BM_PreviewVsVipsthumbnail", args, "vipsthumbnail_ms");
            if (!ours || !theirs) {
                t.not_taken(what, "BM_PreviewVsVipsthumbnail/" + args + " did not run");
                continue;
            }
            t.ratio(what, *ours, {*theirs, peer}, "ms", 1.2);
            const auto peak = f.counter("BM_PreviewVsVipsthumbnail", args, "ours_peak_MB");
            const auto peer_peak = f.counter("BM_PreviewVsVipsthumbnail", args, "vipsthumbnail_peak_MB");
            if (peak)
                t.figure(label + ", peak memory of the rendering child", *peak, "MB", 200,
                         peer_peak ? std::optional<Peer>(Peer{*peer_peak, "vipsthumbnail"}) : std::nullopt);
        }
    });
}

// write_metadata over 50 JPEG scans against running ExifTool directly with
// the same arguments, once per photo. Our overhead (provisioning lookup,
// argument building, path resolution, the debug log) should stay within 10%
// of ExifTool's own time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include "commands/debug.hpp"
#include "commands/exiftool.hpp"
#include "commands/metadata.hpp"
#include "util/json_reader.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kPhotos = 50;

struct Fixture {
    fs::path dir;
    std::vector<std::string> photos;
    shell::StateRegistry state;
    std::unique_ptr<shell::AppHandle> app;
    fs::path exe;
    models::metadata::PhotoMetadata record;
};

Fixture* fx = nullptr;

void setup() {
    fx = new Fixture;
    char tmpl[] = "/tmp/kelvra-bench-XXXXXX";
    fx->dir = ::mkdtemp(tmpl);
    fs::create_directories(fx->dir / "home");
    fs::create_directories(fx->dir / "resources");
    ::setenv("HOME", (fx->dir / "home").c_str(), 1);
    ::setenv("KELVRA_RESOURCE_DIR", (fx->dir / "resources").c_str(), 1);
    auto log = commands::debug::DebugLogger::create();
    if (!log) std::abort();
    fx->state.manage(std::make_shared<commands::debug::SharedLog>(std::move(log).value()));
    fx->app = std::make_unique<shell::AppHandle>(&fx->state, nullptr, nullptr);
    for (int i = 0; i < kPhotos; ++i) {
        const fs::path p = fx->dir / ("scan-" + std::to_string(i) + ".jpg");
        auto r = util::process::run({"vips", "black", p.string(), "1200", "800", "--bands", "3"});
        if (!r || !r->success()) std::abort();
        fx->photos.push_back(p.string());
    }
    fx->exe = commands::exiftool::ensure_exiftool(*fx->app).value();
    fx->record = util::json::from_value<models::metadata::PhotoMetadata>(
                     {{"camera_make", "Canon"}, {"camera_model", "AE-1 Program"}, {"lens_name", "FD 50mm f/1.8"},
                      {"lens_manufacturer", "Canon"}, {"focal_length", "50"}, {"film_manufacturer", "Kodak"},
                      {"film_name", "Portra 400"}, {"film_format", "35mm"}, {"film_iso", "400"},
                      {"film_stock_type", "Colour Negative (C-41)"},
                      {"date_time_original", "2024:01:31 14:25:01"}})
                     .value();
}

using Clock = std::chrono::steady_clock;

// Both ways over the same photos in one loop, alternating which goes first,
// so that load from elsewhere on the machine falls on both alike.
void BM_write_metadata_vs_exiftool(benchmark::State& state) {
    double direct_ms = 0, ours_ms = 0;
    for (auto _ : state) {
        std::chrono::nanoseconds direct{0}, ours{0};
        for (size_t i = 0; i < fx->photos.size(); ++i) {
            const auto& p = fx->photos[i];
            auto run_direct = [&] {
                const auto t0 = Clock::now();
                const auto args = commands::metadata::write_args(false, fx->record.to_exiftool_args(), p);
                auto r = commands::exiftool::run_exiftool(fx->exe, args);
                direct += Clock::now() - t0;
                if (!r || !r->success()) state.SkipWithError("exiftool failed");
            };
            auto run_ours = [&] {
                const auto t0 = Clock::now();
                auto r = commands::metadata::write_metadata(*fx->app, {p}, fx->record);
                ours += Clock::now() - t0;
                if (!r) state.SkipWithError(r.error().c_str());
            };
            if (i % 2 == 0) {
                run_direct();
                run_ours();
            } else {
                run_ours();
                run_direct();
            }
        }
        direct_ms = std::chrono::duration<double, std::milli>(direct).count();
        ours_ms = std::chrono::duration<double, std::milli>(ours).count();
    }
    state.counters["exiftool_ms"] = direct_ms;
    state.counters["write_metadata_ms"] = ours_ms;
    state.counters["ratio"] = ours_ms / direct_ms;
}

BENCHMARK(BM_write_metadata_vs_exiftool)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the median counters to print the figures at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.aggregate_name == "median")
                for (const auto& [k, v] : r.counters) medians[k] = v.value;
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setup();
    // Every log entry is echoed on standard output: keep the report readable.
    const int report_fd = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    std::ofstream report("/dev/fd/" + std::to_string(report_fd));
    MedianReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double direct = reporter.medians["exiftool_ms"];
    const double ours = reporter.medians["write_metadata_ms"];
    if (direct > 0 && ours > 0) {
        report << "\n" << kPhotos << " photos, medians of 5 runs: ExifTool directly " << direct
               << " ms, write_metadata " << ours << " ms; median ratio " << reporter.medians["ratio"]
               << ", overhead " << (ours - direct) << " ms = " << 100.0 * (ours - direct) / direct
               << "% of ExifTool's own time (target: at most 10%)\n";
    }
    report.flush();
    fs::remove_all(fx->dir);
    benchmark::Shutdown();
    return 0;
}

// A sync of 2,000 presets against the stand-in service on 127.0.0.1: the
// first run (pull, collect, push of every document) and an unchanged second
// run (pull only). Peer of the unchanged run in the same run: the same 2,000
// preset files read and hashed (SHA-256), which is what it comes to when
// nothing changed. The first run has no peer. Targets: first run at most
// 2 s, unchanged run at most 200 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "bench_support.hpp"
#include "util/sha256.hpp"

#include "commands/sync.hpp"
#include "storage/storage.hpp"
#include "support/fake_service.hpp"

namespace {

using nlohmann::json;
using testing_support::FakeService;
using testing_support::LocalApp;

constexpr int kPresets = 2000;

// The service is declared before the app, so it is built first and destroyed last: the app holds
// the address from svc.base() and must not outlive it. The constructor stores the presets before
// it signs in, so the first sync() on a new Device finds the whole catalogue waiting to be pushed.
struct Device {
    FakeService svc;
    std::unique_ptr<LocalApp> app;
    Device() {
        svc.add_account("bench@example.com", "pw");
        app = std::make_unique<LocalApp>(svc.base());
        std::vector<models::film::FilmPreset> films;
        // The index makes each name and film_name distinct, while i % 40 spreads the presets over
        // 40 makers, 50 presets each.
        for (int i = 0; i < kPresets; ++i) {
            const std::string n = std::to_string(i);
            auto p = util::json::from_value<models::film::FilmPreset>(
                json{{"id", ""}, {"name", "Film " + n}, {"manufacturer", "Maker " + std::to_string(i % 40)},
                     {"film_name", "Stock " + n}, {"film_stock_type", "Colour Negative (C-41)"}, {"iso", "400"},
                     {"format", "35mm"}, {"icon", "films/35mm.svg"}, {"created", "2024-01-01T00:00:00Z"},
                     {"modified", "2024-01-01T00:00:00Z"}});
            films.push_back(*p);
        }
        {
            // The inner block ends the guard's life, so the storage lock is released before
            // account_login is called.
            auto* st = app->state().try_get<storage::SharedStorage>();
            auto g = st->lock();
            (void)(*g)->save_films(films);
        }
        (void)app->call("account_login", {{"email", "bench@example.com"}, {"password", "pw"}});
    }
    json sync() { return app->call("sync_now").value(); }
};

// Each iteration needs its own Device, because a second sync on the same one would have nothing
// left to push. Building it happens with the clock paused.
void BM_SyncFirstRun(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto d = std::make_unique<Device>();
        state.ResumeTiming();
        const json s = d->sync();
        state.PauseTiming();
        if (s["pushed"] != kPresets) state.SkipWithError("not every preset was pushed");
        // Destroyed here, while the clock is still paused, so that tearing down the app and the
        // service stays out of the figure.
        d.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SyncFirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_SyncUnchanged(benchmark::State& state) {
    Device d;
    // Pushes all the presets before the loop starts; without this untimed run the first iteration
    // would push 2,000 and fail the check below.
    d.sync();
    for (auto _ : state) {
        const json s = d.sync();
        if (s["pushed"] != 0) state.SkipWithError("an unchanged run pushed");
    }
}
BENCHMARK(BM_SyncUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

// The peer of the unchanged run: the device's preset files read and hashed.
void BM_PeerHashPresetFiles(benchmark::State& state) {
    // Synced once as well, so the files are read as they stand after a first sync, the same
    // starting point as in BM_SyncUnchanged.
    Device d;
    d.sync();
    size_t files = 0;
    for (auto _ : state) {
        // Reset for each pass: the check after the loop expects the count of one pass (2,000), not
        // the sum of ten (20,000).
        files = 0;
        std::string digest;
        for (const auto& e : std::filesystem::recursive_directory_iterator(d.app->data())) {
            if (!e.is_regular_file() || e.path().extension() != ".txt") continue;
            std::ifstream in(e.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            digest = util::sha256_hex(text);
            ++files;
        }
        // Keeps the compiler from dropping the hashing, whose result is otherwise unused.
        benchmark::DoNotOptimize(digest);
    }
    if (files != kPresets) state.SkipWithError("not every preset file was found");
}
BENCHMARK(BM_PeerHashPresetFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    using namespace bench_support;
    return run_google_benchmarks(argc, argv, [](const GoogleBenchmarkFigures& f, Targets& t) {
        if (auto first = f.real_ms("BM_SyncFirstRun")) {
            t.figure("first sync of 2,000 presets: pull, collect, push, state written", *first, "ms", 2000);
        } else {
            t.not_taken("first sync of 2,000 presets", "BM_SyncFirstRun did not run");
        }
        if (auto unchanged = f.real_ms("BM_SyncUnchanged")) {
            // The peer may be absent, for instance when a filter leaves its benchmark out; the
            // sync is then still held to its 200 ms, with no peer beside it.
            auto peer = f.real_ms("BM_PeerHashPresetFiles");
            t.figure("unchanged sync of 2,000 presets: pull, collect and hash, state written", *unchanged, "ms", 200,
                     peer ? std::optional<Peer>(Peer{*peer, "the same 2,000 preset files read and hashed"}) : std::nullopt);
        } else {
            t.not_taken("unchanged sync of 2,000 presets", "BM_SyncUnchanged did not run");
        }
    });
}

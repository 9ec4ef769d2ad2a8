// A first sync on a new device of an account of 2,000, 10,000 and 20,000
// presets (half films, a quarter lenses, a quarter cameras), against the
// tests' stand-in service on 127.0.0.1, beside its peer in the same run: an
// import of the same presets from a backup into an empty catalogue.
// Target: the apply of the pull <= 1.5 x the import, at every size (a pull
// applied in one pass: the figure grows with the catalogue, not with its
// square); said, with KELVRA_BENCH_STRICT and KELVRA_BENCH_TARGET_SCALE, as
// every bench says it (bench_support.hpp).
//
// Two figures per size: the whole `sync_now` (the pull over loopback, its
// documents applied, the collection, the state written; nothing is pushed
// back) and the apply step alone (the same documents through PullTarget).
//
//   build/sync_pull_bench [SIZE...]     (bench/sync_pull_bench.sh runs it quiet or loaded)
//   KELVRA_BENCH_ROUNDS=N               rounds per figure (default 3; the median is shown)
//   (a short run for a check: build/sync_pull_bench 200 with KELVRA_BENCH_ROUNDS=1)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/backup.hpp"
#include "commands/sync.hpp"
#include "storage/storage.hpp"
#include "support/fake_service.hpp"

namespace {

namespace fs = std::filesystem;
namespace bk = commands::backup;
namespace ks = commands::sync;
using nlohmann::json;
using testing_support::FakeService;
using testing_support::LocalApp;
using bench_support::Clock;
using bench_support::median;

constexpr double kTarget = 1.5;

template <class P>
P record(json j) {
    j["id"] = "";
    j["created"] = "2024-01-01T00:00:00Z";
    j["modified"] = "2024-01-01T00:00:00Z";
    auto r = util::json::from_value<P>(j);
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
}

// `n` presets saved into `app`'s catalogue.
void fill(LocalApp& app, int n) {
    std::vector<models::film::FilmPreset> films;
    std::vector<models::lens::LensPreset> lenses;
    std::vector<models::camera::CameraPreset> cameras;
    for (int i = 0; i < n; ++i) {
        const std::string s = std::to_string(i);
        if (i % 2 == 0) {
            films.push_back(record<models::film::FilmPreset>(
                {{"name", "Film " + s}, {"manufacturer", "Maker " + std::to_string(i % 40)}, {"film_name", "Stock " + s},
                 {"film_stock_type", "Colour Negative (C-41)"}, {"iso", "400"}, {"format", "35mm"},
                 {"icon", "films/35mm.svg"}}));
        } else if (i % 4 == 1) {
            lenses.push_back(record<models::lens::LensPreset>(
                {{"name", "Lens " + s}, {"lens_name", "Nikkor " + s}, {"manufacturer", "Nikon"}, {"model", "AI-S " + s},
                 {"focal_min", "50"}, {"aperture_max", "1.4"}, {"icon", "lenses/lens-prime.svg"}}));
        } else {
            cameras.push_back(record<models::camera::CameraPreset>(
                {{"name", "Camera " + s}, {"manufacturer", "Nikon"}, {"model", "F" + s}, {"serial", ""},
                 {"film_format", "35mm"}, {"supported_frame_sizes", {"36x24"}}}));
        }
    }
    auto* st = app.state().try_get<storage::SharedStorage>();
    auto g = st->lock();
    if (!(*g)->save_films(films) || !(*g)->save_lenses(lenses) || !(*g)->save_cameras(cameras))
        throw std::runtime_error("cannot write the catalogue");
}

storage::SharedStorage& shared(LocalApp& app) { return *app.state().try_get<storage::SharedStorage>(); }

double timed(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string rounds_text(const std::vector<double>& v) {
    std::string out;
    for (double x : v) out += (out.empty() ? "" : " / ") + fmt::format("{:.0f}", x);
    return out;
}

const char* const kPeer = "the import of the same presets from a backup";

void line(const std::string& what, const std::vector<double>& ours, const std::vector<double>& peer) {
    const double o = median(ours), p = median(peer);
    fmt::print("{}: {:.0f} ms (rounds {}); peer, {}: {:.0f} ms (rounds {}); ratio {:.2f} x\n", what, o,
               rounds_text(ours), kPeer, p, rounds_text(peer), o / p);
}

void bench_size(int n, int rounds, bench_support::Targets& targets) {
    FakeService svc;
    svc.add_account("bench@example.com", "pw");
    // The account: every document as the collection of a device holding the
    // catalogue gives it, and a backup of the same presets.
    std::vector<ks::RemoteDoc> docs;
    const fs::path archive = fs::temp_directory_path() / fmt::format("kelvra-sync-pull-bench-{}.zip", ::getpid());
    {
        LocalApp seed(svc.base());
        fill(seed, n);
        {
            auto g = shared(seed).lock();
            auto local = ks::collect_local(**g, seed.data());
            if (!local || local->size() != static_cast<size_t>(n)) throw std::runtime_error("collection failed");
            for (const auto& d : *local) {
                const uint64_t v = svc.put_doc(d.collection, d.doc_key, d.payload);
                docs.push_back(ks::RemoteDoc{d.collection, d.doc_key, d.payload, v, false});
            }
        }
        auto e = bk::export_backup(archive.string(), {"", true, true, true, false}, shared(seed));
        if (!e) throw std::runtime_error(e.error());
    }

    std::vector<double> sync_ms, apply_ms, import_ms;
    const std::vector<std::function<void()>> runs = {
        [&] {
            LocalApp app(svc.base());
            if (!app.call("account_login", {{"email", "bench@example.com"}, {"password", "pw"}}).ok())
                throw std::runtime_error("sign-in failed");
            json s;
            sync_ms.push_back(timed([&] { s = app.call("sync_now").value(); }));
            if (s["pulled"] != n || s["pushed"] != 0) throw std::runtime_error("sync: " + s.dump());
        },
        [&] {
            LocalApp app(svc.base());
            const ks::SyncState none;
            apply_ms.push_back(timed([&] {
                auto g = shared(app).lock();
                ks::PullTarget target(**g, app.data(), &none, ks::live_keys(docs, none));
                for (const auto& d : docs)
                    if (auto a = target.apply(d); !a || !a->changed) throw std::runtime_error("apply failed");
                if (!target.finish()) throw std::runtime_error("flush failed");
            }));
        },
        [&] {
            LocalApp app(svc.base());
            import_ms.push_back(timed([&] {
                auto i = bk::import_backup_with_decisions(archive.string(), {}, shared(app));
                if (!i || i->films_added + i->lenses_added + i->cameras_added != static_cast<uint64_t>(n))
                    throw std::runtime_error("import failed");
            }));
        },
    };
    // Each round in another order, the disk settled before each run (the
    // removal of the last run's folder frees thousands of files), so that no
    // figure always follows the same neighbour.
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < runs.size(); ++k) {
            ::sync();
            runs[(k + static_cast<size_t>(r)) % runs.size()]();
        }
    fs::remove(archive);
    line(fmt::format("first sync of {} documents (pull, apply, collect, state)", n), sync_ms, import_ms);
    line(fmt::format("apply of the {} pulled documents alone", n), apply_ms, import_ms);
    std::fflush(stdout);
    targets.ratio(fmt::format("apply of the {} pulled documents, median of {}", n, rounds), median(apply_ms),
                  {median(import_ms), kPeer}, "ms", kTarget);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {2000, 10000, 20000};
    try {
        const int rounds = bench_support::env_count("KELVRA_BENCH_ROUNDS", 3);
        bench_support::Targets targets;
        for (int n : sizes) bench_size(n, rounds, targets);
        return targets.finish();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync_pull_bench: %s\n", e.what());
        return 1;
    }
}

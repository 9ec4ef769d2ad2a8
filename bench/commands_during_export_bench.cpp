// A command sent while a backup export runs, through the real kelvra-bridge,
// against the same command sent alone in the same run (its peer), with a
// catalogue of 5,000 and 20,000 film presets (KELVRA_EXPORT_BENCH_PRESETS,
// for instance "5000,20000"). The export holds the storage lock for its
// whole step; the commands a click sends meanwhile must not wait for it.
// Target: each answered during the export within 1.2 x its time alone: the
// median over the rounds of the ratio of the two, each round taking the
// command alone and then during the export, one right after the other. The
// preset load needs the whole catalogue and waits for the export by design:
// its row is shown without a target. A command that was never sent during
// the export has no ratio: its target is NOT met. Each target is said
// through bench_support::Targets (KELVRA_BENCH_STRICT, KELVRA_BENCH_TARGET_SCALE).
//
//   build/commands_during_export_bench          (bench/commands_during_export_bench.sh runs it with the load noted)
//   KELVRA_BENCH_ROUNDS=N                       rounds (default 51; a short run for a check:
//                                               KELVRA_EXPORT_BENCH_PRESETS=5000 KELVRA_BENCH_ROUNDS=3)
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::Bridge;
using bench_support::Clock;
using nlohmann::json;

constexpr double kTarget = 1.2;
const int kRounds = bench_support::env_count("KELVRA_BENCH_ROUNDS", 51);

void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// `n` film presets, and a usage store that pins a tenth of them and counts a
// third, as a catalogue used for a few years would.
void fill(const fs::path& data, int n) {
    const fs::path presets = data / "presets";
    fs::create_directories(presets);
    json pinned = json::array(), used = json::object();
    for (int i = 0; i < n; ++i) {
        write(presets / fmt::format("film_Kodak_Portra_{}.txt", i),
              fmt::format("Preset Name: Kodak Portra {0}\nManufacturer: Kodak\nFilm Name: Portra {0}\n"
                          "Film Stock Type: Colour Negative (C-41)\nFormat: 35mm\nISO: 400\nIcon: films/35mm.svg\n"
                          "Created: 2024-01-01 10:00:00\nModified: 2024-02-01 10:00:00\n",
                          i));
        const std::string key = fmt::format("kodak|portra {}|400|35mm", i);
        if (i % 10 == 0) pinned.push_back(key);
        if (i % 3 == 0) used[key] = {{"count", i % 17 + 1}, {"last_used", "2025-06-01T10:00:00+00:00"}};
    }
    write(data / "usage.json", json{{"version", 1},
                                    {"pinned", {{"film", pinned}}},
                                    {"usage", {{"film", used}}},
                                    {"camera_lens", json::object()}}
                                   .dump(2));
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Row {
    std::string command;
    json args = json::object();
    std::vector<double> alone, during, ratios;
    int answered_during = 0;  // of the calls sent during the export, those answered before it ended
};

void bench(int n, bench_support::Targets& targets) {
    const fs::path root = bench_support::fresh_root("kelvra-export-bench");
    const fs::path data = root / "home" / "Library" / "Application Support" / "Kelvra";
    fill(data, n);
    Bridge bridge(KELVRA_BRIDGE_PATH);
    const json export_args = {{"path", (root / "backup.kvfilms").string()},
                              {"options", {{"kind", "films"}, {"include_cameras", false}, {"include_films", true},
                                           {"include_lenses", false}, {"include_config", false}}}};
    // A pin changes the usage store under its own lock, which the export does not hold.
    const json pin = {{"kind", "film"}, {"key", "kodak|portra|400|35mm"}, {"pinned", true}};
    std::vector<Row> rows = {{"get_usage_store"},  {"set_preset_pinned", pin}, {"get_update_prefs"},
                             {"get_preview_cache_info"}, {"get_app_version"}, {"load_film_presets"}};
    const std::string waits_by_design = "load_film_presets";
    // Warm the caches of the system and of the bridge once.
    bridge.call("export_backup", export_args);
    for (auto& r : rows) bridge.call(r.command, r.args);

    std::vector<double> export_ms;
    for (int round = 0; round < kRounds; ++round) {
        // Alone: nothing else in flight.
        for (auto& r : rows) {
            const auto t0 = Clock::now();
            const auto a = bridge.wait(bridge.send(r.command, r.args));
            r.alone.push_back(ms_between(t0, a.at));
        }
        // During: each command sent once the export is under way, one after the other.
        const auto e0 = Clock::now();
        const long exported = bridge.send("export_backup", export_args);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (auto& r : rows) {
            if (r.command == waits_by_design) continue;
            if (bridge.arrived(exported)) continue;  // the export is over: not sent during it
            const auto t0 = Clock::now();
            const auto a = bridge.wait(bridge.send(r.command, r.args));
            r.during.push_back(ms_between(t0, a.at));
            r.ratios.push_back(r.during.back() / r.alone.back());
            if (!bridge.arrived(exported)) ++r.answered_during;
        }
        // The preset load last, as it waits for the export.
        Row& load = rows.back();
        const bool load_during = !bridge.arrived(exported);
        const auto t0 = Clock::now();
        const auto a = bridge.wait(bridge.send(load.command, load.args));
        const auto e = bridge.wait(exported);
        if (!e.reply.value("ok", false)) throw std::runtime_error("export failed: " + e.reply.dump());
        export_ms.push_back(ms_between(e0, e.at));
        if (load_during) {
            load.during.push_back(ms_between(t0, a.at));
            load.ratios.push_back(load.during.back() / load.alone.back());
            if (a.at < e.at) ++load.answered_during;
        }
    }

    fmt::print("{} film presets; the export alone: {:.1f} ms (median of {})\n", n,
               bench_support::median(export_ms), export_ms.size());
    fmt::print("  {:<24} {:>12} {:>14} {:>8}  {}\n", "command", "alone", "during export", "ratio", "target");
    fmt::print("  (medians; the ratio is the median of the rounds' own ratios)\n");
    for (const auto& r : rows) {
        const double alone = bench_support::median(r.alone);
        const double during = bench_support::median(r.during);
        const double ratio = bench_support::median(r.ratios);
        std::string verdict;
        if (r.during.empty()) {
            verdict = "never sent during the export";
        } else if (r.command == waits_by_design) {
            verdict = "none: needs the whole catalogue, waits for the export";
        } else {
            verdict = fmt::format("<= {:.1f} x (its target: line below)", kTarget);
        }
        fmt::print("  {:<24} {:>9.3f} ms {:>11.3f} ms {:>6.2f} x  {} (sent during the export in {} of {} rounds, "
                   "answered before its end in {})\n",
                   r.command, alone, during, ratio, verdict, r.during.size(), kRounds, r.answered_during);
    }
    for (const auto& r : rows) {
        if (r.command == waits_by_design) continue;
        const double ratio = r.ratios.empty() ? std::nan("") : bench_support::median(r.ratios);
        targets.ratio(fmt::format("{} during an export of {} film presets, median of {} rounds", r.command,
                                  bench_support::figure_text(n), r.ratios.size()),
                      r.during.empty() ? std::nan("") : bench_support::median(r.during),
                      {bench_support::median(r.alone), "the same command alone, in the same rounds"}, "ms", kTarget,
                      ratio, "the median of the rounds' own ratios");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace

int main() {
    std::vector<int> sizes;
    const char* env = std::getenv("KELVRA_EXPORT_BENCH_PRESETS");
    std::stringstream list(env && *env ? env : "5000,20000");
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoi(item));
    fmt::print("cores: {}\n", std::thread::hardware_concurrency());
    std::fflush(stdout);
    try {
        bench_support::Targets targets;
        for (int n : sizes) bench(n, targets);
        return targets.finish();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "commands_during_export_bench: %s\n", e.what());
        return 1;
    }
}

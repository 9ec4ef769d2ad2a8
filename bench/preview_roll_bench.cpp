// Previews of a roll: 72 photos of 24 megapixels at 800 px with a cold
// preview cache, through generate_previews in the real kelvra-bridge
// (rendered in parallel, announced in order). Peer in the same run:
// vipsthumbnail on the same photos, run as the app runs its renders: as many
// at a time as the app's render slots (the cores this process may run on,
// and no more than the available memory holds), each with libvips on one
// thread, at niceness +10 (xargs -P). The two take turns, 3 rounds each;
// peak memory is the largest resident total of each process tree, sampled
// every 20 ms.
// Target: at most 1.2 x the peer's time.
// KELVRA_BENCH_PHOTOS (default 72) and KELVRA_BENCH_ROUNDS (default 3) make
// a short run; the targets and their switches are in bench_support.hpp.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "commands/previews.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;
const int kRoll = env_count("KELVRA_BENCH_PHOTOS", 72);
const int kRounds = env_count("KELVRA_BENCH_ROUNDS", 3);

struct Figure {
    double seconds;
    double peak_mb;
};

Figure ours(const fs::path& root, const std::vector<std::string>& roll, int round) {
    // A fresh cache folder: every photo is a miss.
    ::setenv("XDG_CACHE_HOME", (root / fmt::format("cache-{}", round)).c_str(), 1);
    Bridge bridge(KELVRA_BRIDGE_PATH);
    // Timed from a bridge that is up, as the app's is when the page calls it;
    // the peer's clock starts as its program does.
    bridge.call("get_app_version", nlohmann::json::object());
    TreeMemory mem(bridge.pid());
    const auto t0 = Clock::now();
    auto r = bridge.call("generate_previews", {{"paths", roll}, {"targetPx", 800}, {"session", "bench"}});
    const double s = seconds_since(t0);
    mem.stop();
    if (!r.value("ok", false) || r["value"].size() != roll.size()) throw std::runtime_error(r.dump());
    if (bridge.events() != roll.size()) throw std::runtime_error("events missing");
    return {s, mem.peak_mb()};
}

Figure peer(const fs::path& root, const fs::path& list, int round) {
    const fs::path out = root / fmt::format("peer-{}", round);
    fs::create_directories(out);
    // The app's parallelism, worked out as the bridge works it out.
    const size_t slots = commands::previews::render_parallelism();
    auto c = util::process::Child::start(
        {"/bin/sh", "-c",
         fmt::format("VIPS_CONCURRENCY=1 nice -n {} xargs -P {} -I{{}} vipsthumbnail {{}} -s 800 -o '{}/%s.jpg[Q=80]' < '{}'",
                     commands::previews::kRenderNice, slots, out.string(), list.string())});
    if (!c) throw std::runtime_error(c.error());
    TreeMemory mem(c->pid());
    const auto t0 = Clock::now();
    char b[4096];
    while (::read(c->out(), b, sizeof b) > 0) {
    }
    while (c->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double s = seconds_since(t0);
    mem.stop();
    c->end();
    size_t made = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++made;
    if (made != static_cast<size_t>(kRoll)) throw std::runtime_error("vipsthumbnail made " + std::to_string(made));
    return {s, mem.peak_mb()};
}

}  // namespace

int main() {
    Targets targets;
    const fs::path root = fresh_root("kelvra-preview-roll-bench");
    fs::create_directories(root / "photos");
    make_jpeg(root / "photos" / "base.jpg", 6000, 4000);
    std::vector<std::string> roll;
    std::string list;
    for (int i = 0; i < kRoll; ++i) {
        roll.push_back((root / "photos" / fmt::format("frame-{:02}.jpg", i + 1)).string());
        fs::copy_file(root / "photos" / "base.jpg", roll.back());
        list += roll.back() + "\n";
    }
    {
        std::FILE* f = std::fopen((root / "list.txt").c_str(), "w");
        std::fputs(list.c_str(), f);
        std::fclose(f);
    }
    std::vector<double> ot, om, pt, pm;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            if ((round + k) % 2 == 0) {
                auto f = ours(root, roll, round);
                ot.push_back(f.seconds);
                om.push_back(f.peak_mb);
            } else {
                auto f = peer(root, root / "list.txt", round);
                pt.push_back(f.seconds);
                pm.push_back(f.peak_mb);
            }
        }
    }
    std::printf(
        "%d photos of 24 MP (%.1f MB each) at 800 px, cold preview cache, %d rounds, medians; "
        "%zu render slots, %u cores\n",
        kRoll, fs::file_size(root / "photos" / "base.jpg") / 1e6, kRounds, commands::previews::render_parallelism(),
        std::thread::hardware_concurrency());
    std::printf("generate_previews:        %6.2f s  (rounds:", median(ot));
    for (double v : ot) std::printf(" %.2f", v);
    std::printf(")  peak %.0f MB\n", median(om));
    std::printf("vipsthumbnail, xargs -P %zu: %6.2f s  (rounds:", commands::previews::render_parallelism(), median(pt));
    for (double v : pt) std::printf(" %.2f", v);
    std::printf(")  peak %.0f MB\n", median(pm));
    const std::string peer = fmt::format("vipsthumbnail, xargs -P {}, one libvips thread each, nice +{}",
                                         commands::previews::render_parallelism(), commands::previews::kRenderNice);
    targets.ratio(fmt::format("{} previews of 24 MP at 800 px, cold cache, generate_previews", kRoll), median(ot),
                  {median(pt), peer}, "s", 1.2);
    fs::remove_all(root);
    return targets.finish();
}

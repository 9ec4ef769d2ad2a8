// A roll of 36 photos written the way the page writes it: 36 sequential
// write_metadata calls through the real kelvra-bridge (one ExifTool kept
// running in batch mode). Peers in the same run, on the same photos with
// the same arguments: ExifTool run once per photo, and one batch-mode
// ExifTool fed the 36 writes directly. Small scans (1200 x 800) first, then
// 24-megapixel JPEGs; the three ways take turns, 3 rounds each.
// Targets: at least 10 x faster than once per photo, at most 1.3 x the
// direct batch-mode ExifTool.
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/exiftool.hpp"
#include "commands/metadata.hpp"
#include "models/metadata.hpp"
#include "util/json_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;
constexpr int kRoll = 36;
constexpr int kRounds = 3;

const nlohmann::json kRecord = {{"camera_make", "Canon"},
                                {"camera_model", "AE-1 Program"},
                                {"lens_name", "FD 50mm f/1.8"},
                                {"lens_manufacturer", "Canon"},
                                {"focal_length", "50"},
                                {"film_manufacturer", "Kodak"},
                                {"film_name", "Portra 400"},
                                {"film_format", "35mm"},
                                {"film_iso", "400"},
                                {"film_stock_type", "Colour Negative (C-41)"},
                                {"date_time_original", "2024:01:31 14:25:01"}};

double through_bridge(const std::vector<std::string>& roll) {
    Bridge bridge(KELVRA_BRIDGE_PATH);
    const auto t0 = Clock::now();
    for (const auto& p : roll) {
        auto r = bridge.call("write_metadata", {{"photoPaths", {p}}, {"metadata", kRecord}});
        if (!r.value("ok", false)) throw std::runtime_error("write_metadata failed: " + r.dump());
    }
    return seconds_since(t0);
}

std::vector<std::string> args_for(const std::string& photo) {
    const auto md = util::json::from_value<models::metadata::PhotoMetadata>(kRecord).value();
    return commands::metadata::write_args(false, md.to_exiftool_args(), commands::metadata::resolve_photo_path(photo));
}

double once_per_photo(const fs::path& exe, const std::vector<std::string>& roll) {
    const auto t0 = Clock::now();
    for (const auto& p : roll) {
        auto r = commands::exiftool::run_exiftool(exe, args_for(p));
        if (!r || !r->success()) throw std::runtime_error("exiftool failed: " + (r ? r->err : r.error()));
    }
    return seconds_since(t0);
}

double direct_batch(const fs::path& exe, const std::vector<std::string>& roll) {
    const auto t0 = Clock::now();
    util::process::Options opts;
    opts.cwd = exe.parent_path();
    auto c = util::process::Child::start({exe.string(), "-stay_open", "True", "-@", "-"}, opts);
    if (!c) throw std::runtime_error(c.error());
    std::string out;
    int n = 0;
    for (const auto& p : roll) {
        std::string text;
        for (const auto& a : args_for(p)) text += a + "\n";
        text += fmt::format("-execute{}\n", ++n);
        if (!util::process::write_all(c->in(), text, Clock::now() + std::chrono::minutes(5)))
            throw std::runtime_error("exiftool gone");
        const std::string ready = fmt::format("{{ready{}}}\n", n);
        while (out.size() < ready.size() || out.compare(out.size() - ready.size(), ready.size(), ready) != 0) {
            pollfd fds[2] = {{c->out(), POLLIN, 0}, {c->err(), POLLIN, 0}};
            ::poll(fds, 2, -1);
            char b[65536];
            if (fds[1].revents && ::read(c->err(), b, sizeof b) <= 0) throw std::runtime_error("exiftool ended");
            if (fds[0].revents) {
                const ssize_t k = ::read(c->out(), b, sizeof b);
                if (k <= 0) throw std::runtime_error("exiftool ended");
                out.append(b, static_cast<size_t>(k));
            }
        }
    }
    const double s = seconds_since(t0);
    c->end();
    return s;
}

}  // namespace

int main() {
    const fs::path root = fresh_root("kelvra-metadata-bench");
    const fs::path exe = *util::process::find_on_path("exiftool");

    std::printf("%d photos, %d rounds, medians; ExifTool %s\n", kRoll, kRounds, exe.c_str());
    std::printf("%-22s %12s %16s %16s %12s %12s\n", "photos", "bridge (s)", "once/photo (s)", "direct batch (s)",
                "speed-up", "vs batch");
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1200, 800}, {6000, 4000}}) {
        const fs::path dir = root / fmt::format("{}x{}", w, h);
        fs::create_directories(dir);
        make_jpeg(dir / "base.jpg", w, h);
        std::vector<std::string> roll;
        for (int i = 0; i < kRoll; ++i) {
            roll.push_back((dir / fmt::format("frame-{:02}.jpg", i + 1)).string());
            fs::copy_file(dir / "base.jpg", roll.back());
        }
        std::vector<double> ours, once, batch;
        for (int round = 0; round < kRounds; ++round) {
            // Each way goes first once, so load from elsewhere falls on all alike.
            for (int k = 0; k < 3; ++k) {
                switch ((round + k) % 3) {
                    case 0:
                        ours.push_back(through_bridge(roll));
                        break;
                    case 1:
                        once.push_back(once_per_photo(exe, roll));
                        break;
                    default:
                        batch.push_back(direct_batch(exe, roll));
                        break;
                }
            }
        }
        const double o = median(ours), n = median(once), b = median(batch);
        std::printf("%-22s %12.2f %16.2f %16.2f %11.1fx %11.2fx\n",
                    fmt::format("{} x {} ({:.1f} MB)", w, h, fs::file_size(dir / "base.jpg") / 1e6).c_str(), o, n, b,
                    n / o, o / b);
        std::fflush(stdout);
    }
    fs::remove_all(root);
    return 0;
}

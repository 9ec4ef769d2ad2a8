// A roll of 36 photos written the way the page writes it: 36 sequential
// write_metadata calls through the real kelvra-bridge (one ExifTool kept
// running in batch mode). Peers in the same run, on the same photos with
// the same arguments and the app's ExifTool configuration (the XMP-kelvra
// group): ExifTool run once per photo, and one batch-mode ExifTool fed the
// 36 writes directly. Small scans (1200 x 800) first, then 24-megapixel
// JPEGs; the three ways take turns, 3 rounds each, each way on fresh copies
// of the photos, and after each way one photo's tags are read back and must
// be the bridge's.
// Targets: at least 10 x faster than once per photo (at most 0.1 x its
// time), at most 1.3 x the direct batch-mode ExifTool.
// KELVRA_BENCH_PHOTOS (default 36), KELVRA_BENCH_ROUNDS (default 3),
// KELVRA_BENCH_SMALL=1 (the small scans only) make a short run; the targets
// and their switches are in bench_support.hpp.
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
#include "commands/exiftool_batch.hpp"
#include "commands/metadata.hpp"
#include "models/metadata.hpp"
#include "util/json_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;
const int kRoll = env_count("KELVRA_BENCH_PHOTOS", 36);
const int kRounds = env_count("KELVRA_BENCH_ROUNDS", 3);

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
    // Timed from a bridge that is up, as the app's is when the page calls it;
    // the peer's clock starts as its program does.
    bridge.call("get_app_version", nlohmann::json::object());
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

// The app's ExifTool configuration: every ExifTool the app starts is given it.
const fs::path& config() {
    static const fs::path c = [] {
        auto found = commands::exiftool::config_file();
        if (!found) throw std::runtime_error("no exiftool/kelvra.config beside the bench: build it first");
        return *found;
    }();
    return c;
}

double direct_batch(const fs::path& exe, const std::vector<std::string>& roll) {
    const auto t0 = Clock::now();
    util::process::Options opts;
    opts.cwd = exe.parent_path();
    // As the app starts its own: the configuration first, then batch mode.
    auto c = util::process::Child::start(
        {exe.string(), "-config", config().string(), "-stay_open", "True", "-@", "-"}, opts);
    if (!c) throw std::runtime_error(c.error());
    std::string out, err;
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
            if (fds[1].revents) {
                const ssize_t k = ::read(c->err(), b, sizeof b);
                if (k <= 0) throw std::runtime_error("exiftool ended");
                err.append(b, static_cast<size_t>(k));
            }
            if (fds[0].revents) {
                const ssize_t k = ::read(c->out(), b, sizeof b);
                if (k <= 0) throw std::runtime_error("exiftool ended");
                out.append(b, static_cast<size_t>(k));
            }
        }
    }
    const double s = seconds_since(t0);
    c->end();
    // Its warnings are the app's too (tags that JPEG has no place for).
    if (err.find("Error") != std::string::npos) throw std::runtime_error("the batch-mode peer's ExifTool said: " + err);
    return s;
}

// What a photo holds after a write, as ExifTool reads it with the app's
// configuration: every EXIF, IPTC and XMP tag with its group.
nlohmann::json tags_of(const fs::path& exe, const std::string& photo) {
    auto r = util::process::run({exe.string(), "-config", config().string(), "-j", "-G1", "-EXIF:all", "-IPTC:all",
                                 "-XMP:all", photo});
    if (!r || !r->success()) throw std::runtime_error("cannot read back " + photo);
    auto j = nlohmann::json::parse(r->out).at(0);
    j.erase("SourceFile");
    return j;
}

// Fresh copies of the base photo: every way writes into photos as they came.
void fresh_copies(const fs::path& base, const std::vector<std::string>& roll) {
    for (const auto& p : roll) fs::copy_file(base, p, fs::copy_options::overwrite_existing);
}

}  // namespace

int main() {
    Targets targets;
    const fs::path root = fresh_root("kelvra-metadata-bench");
    const fs::path exe = *util::process::find_on_path("exiftool");
    const bool small_only = env_text("KELVRA_BENCH_SMALL") == "1";

    std::printf("%d photos, %d rounds, medians; ExifTool %s with %s\n", kRoll, kRounds, exe.c_str(), config().c_str());
    std::printf("%-22s %12s %16s %16s %12s %12s\n", "photos", "bridge (s)", "once/photo (s)", "direct batch (s)",
                "speed-up", "vs batch");
    std::vector<std::pair<int, int>> sizes{{1200, 800}, {6000, 4000}};
    if (small_only) sizes.pop_back();
    for (const auto& [w, h] : sizes) {
        const fs::path dir = root / fmt::format("{}x{}", w, h);
        fs::create_directories(dir);
        make_jpeg(dir / "base.jpg", w, h);
        std::vector<std::string> roll;
        for (int i = 0; i < kRoll; ++i) {
            roll.push_back((dir / fmt::format("frame-{:02}.jpg", i + 1)).string());
            fs::copy_file(dir / "base.jpg", roll.back());
        }
        std::vector<double> ours, once, batch;
        nlohmann::json written[3];
        for (int round = 0; round < kRounds; ++round) {
            // Each way goes first once, so load from elsewhere falls on all alike.
            for (int k = 0; k < 3; ++k) {
                const int way = (round + k) % 3;
                fresh_copies(dir / "base.jpg", roll);
                switch (way) {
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
                written[way] = tags_of(exe, roll.back());
            }
        }
        // The peers did the app's work: the photo holds the same tags after each.
        for (int way : {1, 2}) {
            if (written[way] != written[0])
                throw std::runtime_error(fmt::format("the {} wrote other tags than the bridge:\n{}\nagainst\n{}",
                                                     way == 1 ? "once-per-photo peer" : "batch-mode peer",
                                                     written[way].dump(1), written[0].dump(1)));
        }
        if (!written[0].contains("XMP-kelvra:FilmName")) throw std::runtime_error("no XMP-kelvra tags written");
        const double o = median(ours), n = median(once), b = median(batch);
        const std::string label = fmt::format("{} x {} ({:.1f} MB)", w, h, fs::file_size(dir / "base.jpg") / 1e6);
        std::printf("%-22s %12.2f %16.2f %16.2f %11.1fx %11.2fx\n", label.c_str(), o, n, b, n / o, o / b);
        size_t kelvra = 0;
        for (const auto& t : written[0].items()) kelvra += t.key().rfind("XMP-kelvra:", 0) == 0;
        std::printf("  the same %zu tags in the photo after each way (%zu of them XMP-kelvra)\n", written[0].size(), kelvra);
        const std::string what = fmt::format("{} photos of {} through kelvra-bridge", kRoll, label);
        targets.ratio(what + " against one batch-mode ExifTool", o, {b, "one batch-mode ExifTool fed the same writes"}, "s",
                      1.3);
        targets.ratio(what + " against ExifTool once per photo (10 x faster)", o, {n, "ExifTool run once per photo"}, "s",
                      0.1);
    }
    fs::remove_all(root);
    return targets.finish();
}

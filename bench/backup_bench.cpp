// Backup export and preview + import with 5,000 presets of each kind, each
// against its peer in the same run (zip and unzip of the same 15,000 files,
// the export of the same catalogue, an import of different names).
// Targets: export within 1 s; preview + import onto the full catalogue
// within 2 x the export, and within 2 s with its replies made into text;
// preview + import into an empty catalogue within 2 s; the import alone
// within 1.5 x unzip; 4,000 cameras of one name within 2 x as many names.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "bench_support.hpp"
#include "commands/backup.hpp"

namespace {

namespace fs = std::filesystem;
namespace bk = commands::backup;

constexpr int kPerKind = 5000;

void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A data folder under a fresh HOME with kPerKind presets of each kind.
struct Catalogue {
    fs::path home;
    fs::path base;
    std::unique_ptr<storage::SharedStorage> shared;

    Catalogue() {
        char tmpl[] = "/tmp/kelvra-backup-bench-XXXXXX";
        home = ::mkdtemp(tmpl);
        ::setenv("HOME", home.c_str(), 1);
        base = home / "Library" / "Application Support" / "Kelvra";
        fs::create_directories(base / "presets");
        fill();
        write(base / "custom_config.json", R"({"filmTypes":["Cine"],"formats":[],"frameSizes":[]})");
        shared = std::make_unique<storage::SharedStorage>(storage::Storage{base});
    }
    ~Catalogue() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    void fill() const {
        const fs::path p = base / "presets";
        const std::string stamp = "Created: 2024-01-01 10:00:00\nModified: 2024-02-01 10:00:00\n";
        for (int i = 0; i < kPerKind; ++i) {
            write(p / fmt::format("film_Kodak_Portra_{}.txt", i),
                  fmt::format(
                      "Preset Name: Kodak Portra {0}\nManufacturer: Kodak\nFilm Name: Portra {0}\n"
                      "Film Stock Type: Colour Negative (C-41)\nFormat: 35mm\nISO: 400\nIcon: films/35mm.svg\n{1}",
                      i, stamp));
            write(p / fmt::format("lens_Nikkor_{}.txt", i),
                  fmt::format("Preset Name: Nikkor {0}\nLens Name: Nikkor {0}\nManufacturer: Nikon\nModel: AI-S {0}\n"
                              "Focal Length Min: 50\nAperture Max: 1.4\nIcon: lenses/lens-prime.svg\n{1}",
                              i, stamp));
            write(p / fmt::format("camera_Nikon_F{}.txt", i),
                  fmt::format("Preset Name: Nikon F{0}\nCamera Manufacturer: Nikon\nCamera Model: F{0}\n"
                              "Format: 35mm\nSupported Frame Sizes: 24x36, 24x24\n{1}",
                              i, stamp));
        }
    }
    void empty() const {
        fs::remove_all(base / "presets");
        fs::create_directories(base / "presets");
    }
};

Catalogue& catalogue() {
    static Catalogue c;
    return c;
}

const bk::BackupExportOptions kAll{"all", true, true, true, true};

void BM_Export(benchmark::State& state) {
    auto& c = catalogue();
    const std::string out = (c.home / "export.zip").string();
    for (auto _ : state) {
        auto r = bk::export_backup(out, kAll, *c.shared);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}

// Peer in the same run: Info-ZIP's zip packing the same 15,000 preset files
// (deflate, default level) into one archive.
void BM_PeerZipToolOfThePresetsFolder(benchmark::State& state) {
    auto& c = catalogue();
    const fs::path out = c.home / "peer.zip";
    const std::string cmd = "cd '" + (c.base / "presets").string() + "' && zip -q -r '" + out.string() + "' .";
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(out, ec);
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("zip failed");
    }
}

// Preview, then import into a catalogue that holds every preset already:
// everything conflicts, is skipped, and every stored file is rewritten.
void BM_PreviewImportOntoFullCatalogue(benchmark::State& state) {
    auto& c = catalogue();
    const std::string archive = (c.home / "full.zip").string();
    if (!bk::export_backup(archive, kAll, *c.shared)) state.SkipWithError("export failed");
    for (auto _ : state) {
        auto p = bk::preview_backup(archive, *c.shared);
        if (!p || p->conflicts.size() != 3 * kPerKind) state.SkipWithError("preview failed");
        auto r = bk::import_backup_with_decisions(archive, {}, *c.shared);
        if (!r || r->films_skipped != kPerKind) state.SkipWithError("import failed");
    }
}

// The same with each reply made into the text the window hands the page,
// as the command and the shell make it: the record converted to JSON, put
// in the reply's envelope (a copy) and written out. Most of the preview's
// cost is this text: 15,000 conflicts, each with both presets (11.7 MB).
template <class R>
size_t reply_text_size(R&& record) {
    const nlohmann::ordered_json value = bk::to_json(std::forward<R>(record));
    nlohmann::ordered_json env = nlohmann::ordered_json::object();
    env["ok"] = true;
    env["value"] = value;
    return env.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size();
}

void BM_PreviewImportOntoFullCatalogueWithReplies(benchmark::State& state) {
    auto& c = catalogue();
    const std::string archive = (c.home / "full.zip").string();
    if (!bk::export_backup(archive, kAll, *c.shared)) state.SkipWithError("export failed");
    size_t bytes = 0;
    for (auto _ : state) {
        auto p = bk::preview_backup(archive, *c.shared);
        if (!p || p->conflicts.size() != 3 * kPerKind) state.SkipWithError("preview failed");
        bytes = reply_text_size(std::move(*p));
        auto r = bk::import_backup_with_decisions(archive, {}, *c.shared);
        if (!r || r->films_skipped != kPerKind) state.SkipWithError("import failed");
        bytes += reply_text_size(std::move(*r));
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// Into an empty catalogue: every preset is added (15,000 files written, one
// flush at the end), with or without the preview before.
void into_empty_catalogue(benchmark::State& state, bool preview) {
    auto& c = catalogue();
    const std::string archive = (c.home / "fresh.zip").string();
    if (!bk::export_backup(archive, kAll, *c.shared)) state.SkipWithError("export failed");
    for (auto _ : state) {
        state.PauseTiming();
        c.empty();
        state.ResumeTiming();
        if (preview) {
            auto p = bk::preview_backup(archive, *c.shared);
            if (!p || !p->conflicts.empty()) state.SkipWithError("preview failed");
        }
        auto r = bk::import_backup_with_decisions(archive, {}, *c.shared);
        if (!r || r->films_added != kPerKind) state.SkipWithError("import failed");
    }
    c.empty();
    c.fill();
}

void BM_PreviewImportIntoEmptyCatalogue(benchmark::State& state) { into_empty_catalogue(state, true); }

// The import alone, against its peer in the same run: Info-ZIP's unzip of an
// archive of the same 15,000 preset files into an empty folder. Target:
// <= 1.5 x the peer.
void BM_ImportIntoEmptyCatalogue(benchmark::State& state) { into_empty_catalogue(state, false); }

void BM_PeerUnzipOfThePresetFiles(benchmark::State& state) {
    auto& c = catalogue();
    const fs::path files = c.home / "files.zip";
    const fs::path out = c.home / "unzipped";
    std::error_code ec;
    fs::remove(files, ec);
    const std::string pack = "cd '" + (c.base / "presets").string() + "' && zip -q -r '" + files.string() + "' .";
    if (std::system(pack.c_str()) != 0) state.SkipWithError("zip failed");
    const std::string cmd = "unzip -q '" + files.string() + "' -d '" + out.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out, ec);
        fs::create_directories(out);
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
    }
    fs::remove_all(out, ec);
}

// Import of 4,000 new cameras into an empty catalogue: all named "X" (so
// every file name but the first is a numbered one) against 4,000 different
// names. Target: the same-name import within 2 x the different-name one.
constexpr int kSameNameCount = 4000;

struct ImportFolder {
    fs::path base;
    std::unique_ptr<storage::SharedStorage> shared;
    std::string archive;

    explicit ImportFolder(bool same_name) {
        auto& c = catalogue();
        base = c.home / (same_name ? "same" : "different");
        const fs::path presets = base / "presets";
        fs::create_directories(presets);
        for (int i = 0; i < kSameNameCount; ++i) {
            const std::string name = same_name ? "X" : fmt::format("X {}", i);
            write(presets / fmt::format("camera_{}.txt", i),
                  fmt::format("Preset Name: {}\nCamera Manufacturer: Maker\nCamera Model: M{}\n"
                              "Created: 2024-01-01 10:00:00\nModified: 2024-02-01 10:00:00\n",
                              name, i));
        }
        shared = std::make_unique<storage::SharedStorage>(storage::Storage{base});
        archive = (c.home / (same_name ? "same.kvcameras" : "different.kvcameras")).string();
        if (!bk::export_backup(archive, {"cameras", true, false, false, false}, *shared))
            std::fprintf(stderr, "export failed\n");
    }
    void empty() const {
        fs::remove_all(base / "presets");
        fs::create_directories(base / "presets");
    }
};

void import_new_cameras(benchmark::State& state, bool same_name) {
    ImportFolder f(same_name);
    for (auto _ : state) {
        state.PauseTiming();
        f.empty();
        state.ResumeTiming();
        auto r = bk::import_backup_with_decisions(f.archive, {}, *f.shared);
        if (!r || r->cameras_added != kSameNameCount) state.SkipWithError("import failed");
    }
}

void BM_ImportSameName(benchmark::State& state) { import_new_cameras(state, true); }
void BM_ImportDifferentNames(benchmark::State& state) { import_new_cameras(state, false); }

BENCHMARK(BM_ImportSameName)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportDifferentNames)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeerZipToolOfThePresetsFolder)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PreviewImportOntoFullCatalogue)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PreviewImportOntoFullCatalogueWithReplies)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PreviewImportIntoEmptyCatalogue)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportIntoEmptyCatalogue)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeerUnzipOfThePresetFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    using namespace bench_support;
    return run_google_benchmarks(argc, argv, [](const GoogleBenchmarkFigures& f, Targets& t) {
        const auto peer_of = [&](const char* fn, const std::string& name) -> std::optional<Peer> {
            auto v = f.real_ms(fn);
            return v ? std::optional<Peer>(Peer{*v, name}) : std::nullopt;
        };
        const auto zip = peer_of("BM_PeerZipToolOfThePresetsFolder", "zip -q -r of the same files");
        const auto unzip = peer_of("BM_PeerUnzipOfThePresetFiles", "unzip of the same 15,000 files");
        const auto exp = peer_of("BM_Export", "the export of the same catalogue");
        const auto ratio = [&](const std::string& what, const char* fn, const std::optional<Peer>& peer, double bound) {
            auto ours = f.real_ms(fn);
            if (!ours || !peer) return t.not_taken(what, std::string(fn) + " or its peer did not run");
            t.ratio(what, *ours, *peer, "ms", bound);
        };
        const auto figure = [&](const std::string& what, const char* fn, const std::optional<Peer>& peer, double bound) {
            auto ours = f.real_ms(fn);
            if (!ours) return t.not_taken(what, std::string(fn) + " did not run");
            t.figure(what, *ours, "ms", bound, peer);
        };
        figure("export of all four sections, 15,000 presets", "BM_Export", zip, 1000);
        ratio("preview + import onto the full catalogue (every preset conflicts)", "BM_PreviewImportOntoFullCatalogue", exp, 2);
        figure("the same, with both replies made into text", "BM_PreviewImportOntoFullCatalogueWithReplies", exp, 2000);
        figure("preview + import into an empty catalogue (15,000 presets added)", "BM_PreviewImportIntoEmptyCatalogue", unzip,
               2000);
        ratio("import alone into an empty catalogue", "BM_ImportIntoEmptyCatalogue", unzip, 1.5);
        ratio("import of 4,000 new cameras all named \"X\"", "BM_ImportSameName",
              peer_of("BM_ImportDifferentNames", "4,000 with different names"), 2);
    });
}

// Loading 5,000 presets of each kind and saving one, in a presets folder
// that holds 15,000 preset files (5,000 of each kind).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "commands/families.hpp"
#include "storage/preset_file.hpp"
#include "storage/storage.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kPerKind = 5000;

struct Fixture {
    fs::path root;
    storage::Storage storage;

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "kelvra-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        storage.base_dir = root / "data";
        fs::create_directories(storage.presets_dir());
        const auto stamp = models::DateTime::parse_rfc3339("2024-05-01T10:00:00Z").value();
        for (int i = 0; i < kPerKind; ++i) {
            const std::string n = std::to_string(i);
            models::film::FilmPreset f;
            f.name = "Kodak Portra " + n;
            f.manufacturer = "Kodak";
            f.film_name = "Portra " + n;
            f.film_stock_type = "Colour Negative (C-41)";
            f.iso = "400";
            f.format = "35mm";
            f.icon = "films/35mm.svg";
            f.created = f.modified = stamp;
            write(storage::preset_file::file_name("film", f.name), storage::preset_file::format_film(f));
            models::lens::LensPreset l;
            l.name = "Nikkor 50mm " + n;
            l.lens_name = "Nikkor 50mm f/1.4";
            l.manufacturer = "Nikon";
            l.model = "AI-S";
            l.focal_min = "50";
            l.aperture_max = "1.4";
            l.lens_serial = n;
            l.icon = "lenses/lens-prime.svg";
            l.created = l.modified = stamp;
            write(storage::preset_file::file_name("lens", l.name), storage::preset_file::format_lens(l));
            models::camera::CameraPreset c;
            c.name = "Nikon F3 " + n;
            c.manufacturer = "Nikon";
            c.model = "F3";
            c.serial = n;
            c.film_format = "35mm";
            c.supported_frame_sizes = std::vector<std::string>{"24x36", "24x24"};
            c.created = c.modified = stamp;
            write(storage::preset_file::file_name("camera", c.name), storage::preset_file::format_camera(c));
        }
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(storage.presets_dir() / name, std::ios::binary) << text;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_LoadFilms(benchmark::State& state) {
    const auto& s = fixture().storage;
    for (auto _ : state) {
        auto list = s.load_films();
        if (list.size() != kPerKind) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(list);
    }
}
void BM_LoadLenses(benchmark::State& state) {
    const auto& s = fixture().storage;
    for (auto _ : state) {
        auto list = s.load_lenses();
        if (list.size() != kPerKind) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(list);
    }
}
void BM_LoadCameras(benchmark::State& state) {
    const auto& s = fixture().storage;
    for (auto _ : state) {
        auto list = s.load_cameras();
        if (list.size() != kPerKind) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(list);
    }
}

// One edited preset written back over its own file.
void BM_SaveOneFilm(benchmark::State& state) {
    const auto& s = fixture().storage;
    auto film = s.load_films().front();
    for (auto _ : state) {
        film.iso = film.iso == "400" ? "800" : "400";
        auto p = s.save_film_txt(film);
        if (!p) state.SkipWithError(p.error().c_str());
        benchmark::DoNotOptimize(p);
    }
}

// The page's save command: load the kind, stamp, write, reply.
void BM_SaveFilmCommand(benchmark::State& state) {
    auto& f = fixture();
    shell::StateRegistry registry;
    registry.manage(std::make_shared<storage::SharedStorage>(f.storage));
    shell::AppHandle app(&registry, nullptr, nullptr);
    commands::CommandTable table;
    commands::register_presets(table);
    const auto film = f.storage.load_films().front();
    const nlohmann::json args = {{"preset", models::to_value(film)}};
    for (auto _ : state) {
        auto r = table.call("save_film_preset", args, app);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

BENCHMARK(BM_LoadFilms)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadLenses)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadCameras)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveOneFilm)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveFilmCommand)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();

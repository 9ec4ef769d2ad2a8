// Loading 5,000 presets of each kind and saving one, in a presets folder
// that holds 15,000 preset files (5,000 of each kind). Peers in the same
// run: reading the same 5,000 files into memory, no parsing (the folder
// listed and each file of the kind read whole); writing the same preset's
// text as durably as a save does, with plain system calls (a temporary
// file, flushed to the disk, renamed over the file, the folder flushed).
// Targets: a kind loads within
// 150 ms, a save takes at most 5 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "commands/families.hpp"
#include "storage/preset_file.hpp"
#include "storage/storage.hpp"

namespace {

namespace fs = std::filesystem;
// Sets how many files of each kind the fixture writes, and the count that each load and each peer
// read must find. The texts handed to the targets in main say "5,000" in words, so a change here
// needs the same change there.
constexpr int kPerKind = 5000;

// Owns a temporary folder holding the whole catalogue, written once and shared by the benchmarks.
// The files are written straight from the formatters' text, so building it does not go through the
// save functions being measured.
struct Fixture {
    fs::path root;
    storage::Storage storage;

    Fixture() {
        // mkdtemp writes the chosen name over the six X's in place, so it needs a writable buffer;
        // root is taken from tmpl only afterwards.
        std::string tmpl = (fs::temp_directory_path() / "kelvra-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        storage.base_dir = root / "data";
        // The folder must be there before the first write(), as an ofstream creates a file but not
        // its parent directory.
        fs::create_directories(storage.presets_dir());
        const auto stamp = models::DateTime::parse_rfc3339("2024-05-01T10:00:00Z").value();
        // Each pass writes one preset of each kind, so i = 7 gives "Kodak Portra 7", "Nikkor 50mm
        // 7" and "Nikon F3 7". The number keeps the names apart: file names are made from them,
        // and two alike would leave fewer files than the count checks expect.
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
        // The error_code form reports a failed removal instead of throwing, which in a destructor
        // would end the program.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(storage.presets_dir() / name, std::ios::binary) << text;
    }
};

// Built on the first call and removed at program exit. Callers take it before their timed loop, so
// the cost of writing 15,000 files falls in no figure.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_LoadFilms(benchmark::State& state) {
    const auto& s = fixture().storage;
    for (auto _ : state) {
        auto list = s.load_films();
        // A load that drops or doubles a preset is reported as an error, not as a fast time.
        if (list.size() != kPerKind) state.SkipWithError("wrong count");
        // Keeps the compiler from discarding the load as unused. The list is destroyed at the end
        // of each pass, so freeing 5,000 presets is part of the time.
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

// The peer of a load: the kind's files read whole, as text, without parsing.
void read_files_of(benchmark::State& state, const std::string& prefix) {
    const auto dir = fixture().storage.presets_dir();
    for (auto _ : state) {
        size_t n = 0, bytes = 0;
        // Lists all three kinds and opens one: of 15,000 entries, 10,000 are turned down by name
        // alone.
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            // rfind with position 0 tests the start of the name only. The extension test turns
            // down a name such as "film_a.txt.peer", whose extension is ".peer".
            if (name.rfind(prefix, 0) != 0 || e.path().extension() != ".txt") continue;
            std::ifstream in(e.path(), std::ios::binary);
            // The extra parentheses round the first argument keep this from being parsed as a
            // function declaration. These iterators take the raw bytes, whitespace included.
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            bytes += text.size();
            ++n;
        }
        if (n != kPerKind) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(bytes);
    }
}
void BM_PeerReadFilmFiles(benchmark::State& state) { read_files_of(state, "film_"); }
void BM_PeerReadLensFiles(benchmark::State& state) { read_files_of(state, "lens_"); }
void BM_PeerReadCameraFiles(benchmark::State& state) { read_files_of(state, "camera_"); }

// One edited preset written back over its own file.
void BM_SaveOneFilm(benchmark::State& state) {
    const auto& s = fixture().storage;
    auto film = s.load_films().front();
    for (auto _ : state) {
        // Switches between 400 and 800 so that each save writes a text unlike the one in the file.
        // The name stays the same, so no new file is added and the load counts still hold.
        film.iso = film.iso == "400" ? "800" : "400";
        auto p = s.save_film_txt(film);
        if (!p) state.SkipWithError(p.error().c_str());
        benchmark::DoNotOptimize(p);
    }
}

// The page's save command: load the kind, stamp, write, reply.
void BM_SaveFilmCommand(benchmark::State& state) {
    auto& f = fixture();
    // Declared before app, which is given its address, and so destroyed after it.
    shell::StateRegistry registry;
    registry.manage(std::make_shared<storage::SharedStorage>(f.storage));
    shell::AppHandle app(&registry, nullptr, nullptr);
    commands::CommandTable table;
    commands::register_presets(table);
    const auto film = f.storage.load_films().front();
    // Built once outside the loop, so turning the preset into JSON is not timed.
    const nlohmann::json args = {{"preset", models::to_value(film)}};
    for (auto _ : state) {
        auto r = table.call("save_film_preset", args, app);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}

// The peer of a save: the same preset's text put in place of its file as
// durably as a save does it, with plain system calls.
bool durable_write(const fs::path& file, const std::string& text) {
    // Beside the target, so the rename stays within one file system, where it replaces the file in
    // one step.
    const fs::path tmp = file.string() + ".peer";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write counts as a failure, and fsync runs only after a full one. The data must reach
    // the disk before the rename, or a crash could leave the final name on an incomplete file.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), file.c_str()) != 0) return false;
    // Flushing the file does not cover its directory entry; the folder's own fsync makes the
    // rename last.
    const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

void BM_PeerWriteOneFile(benchmark::State& state) {
    const auto& s = fixture().storage;
    auto film = s.load_films().front();
    const fs::path file = s.presets_dir() / storage::preset_file::file_name("film", film.name);
    for (auto _ : state) {
        film.iso = film.iso == "400" ? "800" : "400";
        // Formatting is inside the timed loop, so this figure is text building plus the durable
        // write.
        if (!durable_write(file, storage::preset_file::format_film(film))) state.SkipWithError("write failed");
    }
}

}  // namespace

// Benchmarks run in the order registered by default, so the peers go before the loads and saves
// they are compared with.
BENCHMARK(BM_PeerReadFilmFiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeerReadLensFiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeerReadCameraFiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeerWriteOneFile)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadFilms)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadLenses)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadCameras)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveOneFilm)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveFilmCommand)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    using namespace bench_support;
    return run_google_benchmarks(argc, argv, [](const GoogleBenchmarkFigures& f, Targets& t) {
        // Judges one figure against its bound. Without our own figure, as when a filter left the
        // benchmark out, the target is noted as not taken; without the peer's, it is still judged,
        // with no comparison.
        const auto hold = [&](const std::string& what, const char* fn, const char* peer_fn, const std::string& peer,
                              double bound_ms) {
            auto ours = f.real_ms(fn);
            if (!ours) return t.not_taken(what, std::string(fn) + " did not run");
            auto p = f.real_ms(peer_fn);
            t.figure(what, *ours, "ms", bound_ms, p ? std::optional<Peer>(Peer{*p, peer}) : std::nullopt);
        };
        const std::string reads = "reading the same 5,000 files, no parsing";
        // 150 ms for 5,000 presets comes to 30 µs a preset.
        hold("load_films, 5,000 films", "BM_LoadFilms", "BM_PeerReadFilmFiles", reads, 150);
        hold("load_lenses, 5,000 lenses", "BM_LoadLenses", "BM_PeerReadLensFiles", reads, 150);
        hold("load_cameras, 5,000 cameras", "BM_LoadCameras", "BM_PeerReadCameraFiles", reads, 150);
        const std::string write = "the same text put in place as durably, by plain system calls";
        hold("save_film_txt, one preset over its own file", "BM_SaveOneFilm", "BM_PeerWriteOneFile", write, 5);
        // Shares the single-file peer with the save above, so the gap between the two figures is
        // all the command does beyond formatting and writing one file.
        hold("save_film_preset command", "BM_SaveFilmCommand", "BM_PeerWriteOneFile", write, 5);
    });
}

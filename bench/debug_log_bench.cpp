// One debug-log entry: appended to the log file kept open (a stat of its name
// per entry), against the peer, opening, appending and closing the file for
// each entry as the log once did. No target: the figures say what a run's
// log costs (docs/performance.md).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "commands/debug_log_file.hpp"
#include "util/file_io.hpp"

namespace {

namespace fs = std::filesystem;

// An entry of the size the page's "[Component] info" lines have.
const std::string kLine =
    "[2026-12-17 05:10:00.123] [INFO] [ReviewApply] Photo 12/36 written: /photos/roll-07/DSC_0412.NEF\n";

fs::path fresh_dir() {
    std::string tmpl = (fs::temp_directory_path() / "kelvra-log-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

void BM_KeptOpen(benchmark::State& state) {
    const fs::path dir = fresh_dir();
    auto log = commands::debug::LogFile::create(dir / "run.log");
    if (!log) std::abort();
    for (auto _ : state) {
        if (!log->append(kLine)) std::abort();
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(dir);
}
BENCHMARK(BM_KeptOpen);

void BM_OpenPerEntry(benchmark::State& state) {
    const fs::path dir = fresh_dir();
    const fs::path file = dir / "run.log";
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0) std::abort();
        if (!util::file_io::write_all(fd, kLine)) std::abort();
        if (::close(fd) != 0) std::abort();
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(dir);
}
BENCHMARK(BM_OpenPerEntry);

}  // namespace

int main(int argc, char** argv) {
    return bench_support::run_google_benchmarks(argc, argv, [](const auto&, auto&) {});
}

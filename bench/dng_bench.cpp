// DNG conversion benchmark. With no arguments: Google Benchmark of the
// conversion of a generated 24-megapixel raw. bench/dng_bench.sh drives the
// two helper modes to compare against LibRaw's unprocessed_raw in one run:
//   dng_bench --make-raw OUT.dng    writes the 24 MP test raw
//   dng_bench --convert IN OUT      converts once (for /usr/bin/time -v)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "commands/dng.hpp"
// The tests' raw generator, compiled into this benchmark as well.
#include "support/raw_fixture.cpp"

namespace {

constexpr uint32_t kWidth = 6048, kHeight = 4024;  // 24.3 MP with margins

std::filesystem::path bench_raw() {
    static const std::filesystem::path p = [] {
        auto path = std::filesystem::temp_directory_path() / "kelvra-dng-bench-24mp.dng";
        if (!std::filesystem::exists(path))
            testing_support::write_fixture(path, testing_support::smooth_fixture(kWidth, kHeight, 12, 24));
        return path;
    }();
    return p;
}

void BM_ConvertToDng(benchmark::State& state) {
    const auto in = bench_raw();
    const auto out = std::filesystem::temp_directory_path() / "kelvra-dng-bench-out.dng";
    for (auto _ : state) {
        auto r = commands::dng::convert_to_dng_impl(in.string(), out.string(), nullptr);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.counters["out_ratio"] = double(std::filesystem::file_size(out)) / (double(kWidth) * kHeight * 2);
    std::filesystem::remove(out);
}
BENCHMARK(BM_ConvertToDng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--make-raw") == 0) {
        testing_support::write_fixture(argv[2], testing_support::smooth_fixture(kWidth, kHeight, 12, 24));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) {
        auto r = commands::dng::convert_to_dng_impl(argv[2], argv[3], nullptr);
        if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
        return r ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

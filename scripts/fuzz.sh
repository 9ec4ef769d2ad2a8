#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang and runs each for
# a bounded number of inputs, starting from its seed folder fuzz/corpus/<name>
# when there is one.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVRA_FUZZ_BUILD_DIR:-$here/build-fuzz}"
runs="${KELVRA_FUZZ_RUNS:-3000}"
shopt -s nullglob
targets=("$here"/fuzz/*_fuzz.cpp)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVRA_FUZZ=ON -DKELVRA_BUILD_TESTS=OFF -DKELVRA_BUILD_BENCH=OFF -DKELVRA_BUILD_APP=OFF >/dev/null
for src in "${targets[@]}"; do
  name="$(basename "$src" .cpp)"
  cmake --build "$build" --target "$name" -j "${KELVRA_JOBS:-$(nproc)}"
  work="$(mktemp -d)"
  seeds=()
  [ -d "$here/fuzz/corpus/$name" ] && seeds=("$here/fuzz/corpus/$name")
  echo "fuzzing $name for $runs inputs"
  (cd "$work" && "$build/$name" -runs="$runs" -max_len=65536 -timeout=10 "$work" "${seeds[@]}")
  rm -rf "$work"
done

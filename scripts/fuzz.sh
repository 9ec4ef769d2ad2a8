#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang and runs each for
# a bounded number of inputs, starting from its seed folder fuzz/corpus/<name>
# when there is one.
#   scripts/fuzz.sh          build, then run
#   scripts/fuzz.sh build    only build (scripts/test.sh builds beside the tests)
#   scripts/fuzz.sh run      only run what was built
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVRA_FUZZ_BUILD_DIR:-$here/build-fuzz}"
runs="${KELVRA_FUZZ_RUNS:-3000}"
what="${1:-all}"
shopt -s nullglob
targets=("$here"/fuzz/*_fuzz.cpp)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
names=()
for src in "${targets[@]}"; do names+=("$(basename "$src" .cpp)"); done

if [ "$what" != run ]; then
  args=()
  if command -v ccache >/dev/null && [ ! -f "$build/CMakeCache.txt" ]; then
    args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" \
    -DKELVRA_FUZZ=ON -DKELVRA_FUZZ_WHOLE_CORE=OFF -DKELVRA_BUILD_TESTS=OFF -DKELVRA_BUILD_BENCH=OFF \
    -DKELVRA_BUILD_APP=OFF >/dev/null
  targets_args=()
  for name in "${names[@]}"; do targets_args+=(--target "$name"); done
  log="$(mktemp)"
  if ! cmake --build "$build" -j "${KELVRA_JOBS:-$(nproc)}" "${targets_args[@]}" 2>&1 | tee "$log"; then
    # The targets link part of the back end (KELVRA_FUZZ_UNNEEDED in
    # CMakeLists.txt); a source they need now calls into one left out.
    if grep -q "undefined reference" "$log"; then
      echo "fuzz: the fuzz targets need more of the back end than KELVRA_FUZZ_UNNEEDED leaves them" \
        "(CMakeLists.txt): building with the whole back end" >&2
      cmake -S "$here" -B "$build" -DKELVRA_FUZZ_WHOLE_CORE=ON >/dev/null
      cmake --build "$build" -j "${KELVRA_JOBS:-$(nproc)}" "${targets_args[@]}"
    else
      rm -f "$log"
      exit 1
    fi
  fi
  rm -f "$log"
fi

if [ "$what" != build ]; then
  # The targets are independent: KELVRA_JOBS of them (default: all cores) run
  # at once, each in a work folder of its own; a target's output is printed
  # whole when it ends, and the run fails if any of them failed.
  jobs="${KELVRA_JOBS:-$(nproc)}"
  logs="$(mktemp -d)"
  trap 'rm -rf "$logs"' EXIT
  fuzz_one() {
    local name="$1" work status=0
    work="$(mktemp -d)"
    local seeds=()
    [ -d "$here/fuzz/corpus/$name" ] && seeds=("$here/fuzz/corpus/$name")
    {
      echo "fuzzing $name for $runs inputs"
      (cd "$work" && "$build/$name" -runs="$runs" -max_len=65536 -timeout=120 "$work" "${seeds[@]}") || status=$?
      [ "$status" -eq 0 ] || echo "fuzz: $name failed (exit $status)"
    } >"$logs/$name.log" 2>&1
    rm -rf "$work"
    flock "$logs" cat "$logs/$name.log"
    [ "$status" -eq 0 ] || touch "$logs/$name.failed"
  }
  running=0
  for name in "${names[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    fuzz_one "$name" &
    running=$((running + 1))
  done
  wait || true
  failed=("$logs"/*.failed)
  if [ "${#failed[@]}" -gt 0 ]; then
    for f in "${failed[@]}"; do echo "fuzz: failed: $(basename "$f" .failed)"; done
    exit 1
  fi
fi

#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors, and runs
# every test: the back end's unit and integration tests (CTest), the page's
# tests (Vitest), the end-to-end tests in the real window under Xvfb, bounded
# fuzzing runs, and a check that clang compiles every source with warnings as
# errors. KELVRA_WERROR=OFF builds with warnings reported only.
#
# It stops at the first failing stage. The fuzz targets' build (clang) and the
# clang check start once the main build is done and run beside the tests at a
# lower priority, in the time the tests leave the cores idle; their output is
# shown when their stage comes. Everything the tests put into the temporary
# folder goes into one of this run's own, removed at the end. The time of each
# stage is printed at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVRA_BUILD_DIR:-$here/build}"
jobs="${KELVRA_JOBS:-$(nproc)}"

run_tmp="$(mktemp -d "${TMPDIR:-/tmp}/kelvra-test-run.XXXXXX")"
side="$(mktemp -d "${TMPDIR:-/tmp}/kelvra-test-side.XXXXXX")"
export TMPDIR="$run_tmp"
# Node.js 22 keeps its compile cache in the temporary folder unless told
# otherwise: it is a cache of the build's, kept with it.
export NODE_COMPILE_CACHE="$build/node-compile-cache"
side_pids=()
finish() {
  local status=$?
  for pid in "${side_pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$(ls -A "$run_tmp" 2>/dev/null)" ]; then
    echo "== left in the temporary folder by the tests (removed now):"
    (cd "$run_tmp" && ls -A | head -n 20)
  fi
  rm -rf "$run_tmp" "$side"
  exit "$status"
}
trap finish EXIT

started=$SECONDS
timings=()
stage() {
  local name="$1" t0=$SECONDS
  shift
  echo "== $name"
  "$@"
  timings+=("$(printf '%-28s %4d s' "$name" $((SECONDS - t0)))")
}
# A side job: started now, in its own process group, at a lower priority;
# its output goes to a file until its stage comes.
side_job() {
  local name="$1"
  shift
  setsid -w nice -n 10 "$@" >"$side/$name.log" 2>&1 &
  side_pids+=($!)
  echo $! >"$side/$name.pid"
  echo "$SECONDS" >"$side/$name.start"
}
# The stage of a side job: waits for it and shows what it printed.
side_stage() {
  local name="$1" pid status=0
  pid="$(cat "$side/$name.pid")"
  wait "$pid" || status=$?
  cat "$side/$name.log"
  return "$status"
}

stage "installing what is needed" "$here/scripts/install-deps.sh"
stage "build" env KELVRA_WERROR="${KELVRA_WERROR:-ON}" "$here/scripts/build.sh"

if [ -x "$here/scripts/fuzz.sh" ]; then side_job fuzz-build "$here/scripts/fuzz.sh" build; fi
side_job clang-check "$here/scripts/clang-check.py" "$build"

stage "back end tests" ctest --test-dir "$build" --output-on-failure -j "$jobs"
# KELVRA_BRIDGE: the page's calls are held against the built bridge's table.
stage "page tests" env KELVRA_BRIDGE="$build/kelvra-bridge" \
  bash -c 'cd "$1/ui" && ./node_modules/.bin/vitest run --passWithNoTests --maxWorkers="$2"' _ "$here" "$jobs"
if [ -x "$here/tests/e2e/run.sh" ]; then
  stage "end-to-end tests" env KELVRA_BUILD_DIR="$build" "$here/tests/e2e/run.sh"
fi
if [ -x "$here/scripts/fuzz.sh" ]; then
  stage "fuzz build (beside tests)" side_stage fuzz-build
  stage "fuzzing" "$here/scripts/fuzz.sh" run
fi
stage "clang check (beside tests)" side_stage clang-check

echo "== times ($(nproc) cores, KELVRA_JOBS=$jobs; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${timings[@]}"
printf '%-28s %4d s\n' "all" $((SECONDS - started))

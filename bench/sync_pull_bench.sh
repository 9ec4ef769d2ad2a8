#!/usr/bin/env bash
# A first sync on a new device of 2,000, 10,000 and 20,000 presets, and the
# apply of its pull alone, against an import of the same presets from a
# backup in the same run (build/sync_pull_bench); KELVRA_BENCH_STRESS=4 with
# four stress-ng workers beside it. Needs a built bench (build/, or
# KELVRA_BUILD_DIR). Sizes may be given: bench/sync_pull_bench.sh 2000 10000
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/load.sh
. "$here/bench/load.sh"
build="${KELVRA_BUILD_DIR:-$here/build}"
[ -x "$build/sync_pull_bench" ] || { echo "build/sync_pull_bench is missing: scripts/build.sh sync_pull_bench" >&2; exit 1; }
bench_with_load "$build/sync_pull_bench" "$@"

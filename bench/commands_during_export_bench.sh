#!/usr/bin/env bash
# Commands sent while a backup export of 5,000 and 20,000 film presets runs,
# through the real kelvra-bridge, against each command alone in the same run
# (see commands_during_export_bench.cpp), with the machine's load noted:
#   bench/commands_during_export_bench.sh                       # the machine as it is
#   KELVRA_BENCH_STRESS=4 bench/commands_during_export_bench.sh # four stress-ng CPU workers beside it
#   KELVRA_EXPORT_BENCH_PRESETS=5000 bench/...                  # other catalogue sizes
# Needs a built kelvra-bridge and build/commands_during_export_bench.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/load.sh
. "$here/bench/load.sh"
build="${KELVRA_BUILD_DIR:-$here/build}"
bench_with_load "$build/commands_during_export_bench"

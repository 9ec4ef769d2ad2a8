#!/usr/bin/env bash
# Backups of 15,000 presets timed in the real window under a fresh Xvfb,
# against the export of the same catalogue, kelvra-bridge and unzip in the
# same run (bench/backup_window_bench.mjs); KELVRA_BENCH_STRESS=4 with four
# stress-ng workers beside it. Needs a built app and bridge (build/, or
# KELVRA_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/load.sh
. "$here/bench/load.sh"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
bench_with_load "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/backup_window_bench.mjs"

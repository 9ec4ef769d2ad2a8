#!/usr/bin/env bash
# The review with rolls of 1,000, 10,000 and 100,000 photos in the real
# window under a fresh Xvfb (KELVRA_BENCH_SIZES=1000,10000 for others;
# KELVRA_BENCH_ROUTES=test,lenses,frames for the ways in; KELVRA_BENCH_STRESS=4 with
# four stress-ng workers beside it).
# Needs a built app (build/) and the e2e packages.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/load.sh
. "$here/bench/load.sh"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
# The window as it ships: under WebDriver the app keeps WebKit's own
# compositing unless told (see docs/development.md, "Hardware acceleration").
export KELVRA_HARDWARE_ACCELERATION="${KELVRA_HARDWARE_ACCELERATION:-auto}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
bench_with_load "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/review_roll_bench.mjs"

#!/usr/bin/env bash
# Runs a bench of the real window under a fresh Xvfb, through bench_with_load
# (bench/load.sh): the window benches' scripts all come here, e.g.
#   bench/screen_bench.sh film_search_bench.mjs
#   KELVRA_BENCH_STRESS=4 bench/screen_bench.sh film_search_bench.mjs   # with 4 stress-ng workers beside it
# The Xvfb keeps its screen in a file (KELVRA_XVFB_FBDIR), for the benches
# that read the pixels on the screen. The bench's exit status is kept (with
# KELVRA_BENCH_STRICT=1, 2 for a missed target: see bench/targets.mjs).
# Needs a built app and kelvra-bridge (build/kelvra-helper,
# build/kelvra-bridge) and the e2e packages.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/load.sh
. "$here/bench/load.sh"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
# The window as it ships: under WebDriver the app keeps WebKit's own
# compositing unless told (see "Hardware acceleration" in docs/development.md).
export KELVRA_HARDWARE_ACCELERATION="${KELVRA_HARDWARE_ACCELERATION:-auto}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
KELVRA_XVFB_FBDIR="$(mktemp -d)"
export KELVRA_XVFB_FBDIR
trap 'rm -rf "$KELVRA_XVFB_FBDIR"' EXIT
bench_with_load "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/$1"

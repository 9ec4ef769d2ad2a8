#!/usr/bin/env bash
# The frame selector with a 72-frame batch of 24 MP JPEGs whose previews are
# cached: the click on "Multiple Lenses" to all 72 thumbnails painted, in the
# real window under a fresh Xvfb; median of 7 runs (KELVRA_BENCH_RUNS).
# Needs a built app (build/kelvra-helper) and the e2e packages.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
# The window as it ships: under WebDriver the app keeps WebKit's own
# compositing unless told (see docs/development.md, "Hardware acceleration").
export KELVRA_HARDWARE_ACCELERATION="${KELVRA_HARDWARE_ACCELERATION:-auto}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
exec "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/lenses_bench.mjs"

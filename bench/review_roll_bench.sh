#!/usr/bin/env bash
# The review with rolls of 1,000, 10,000 and 100,000 photos in the real
# window under a fresh Xvfb (KELVRA_BENCH_SIZES=1000,10000 for others).
# Needs a built app (build/) and the e2e packages.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
# The window as it ships: under WebDriver the app keeps WebKit's own
# compositing unless told (see docs/development.md, "Hardware acceleration").
export KELVRA_HARDWARE_ACCELERATION="${KELVRA_HARDWARE_ACCELERATION:-auto}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
exec "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/review_roll_bench.mjs"

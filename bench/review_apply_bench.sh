#!/usr/bin/env bash
# Times a 36-photo apply run in the window against the same write_metadata
# and write_results calls sent through kelvra-bridge, under a fresh Xvfb.
# Needs a built app and bridge (build/) and the e2e packages.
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
bench_with_load "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/review_apply_bench.mjs"

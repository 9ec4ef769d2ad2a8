#!/usr/bin/env bash
# The frame selector with rolls of 36, 300 and 1,000 photos (and 10,000 small
# ones) in the real window under a fresh Xvfb: thumbnails against
# vipsthumbnail, frame gaps, web process memory, scrolling against a plain
# grid, open/close cycles, click answers. See bench/filmstrip_bench.mjs.
# Needs a built app (build/kelvra-helper), libvips-tools and the e2e packages.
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
bench_with_load "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/filmstrip_bench.mjs"

#!/usr/bin/env bash
# Times typing into the film step's search with 2,000 presets in the real
# window, under a fresh Xvfb. Needs a built app and kelvra-bridge
# (build/kelvra-helper, build/kelvra-bridge) and the e2e packages.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
exec "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/film_search_bench.mjs"

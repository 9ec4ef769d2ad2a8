#!/usr/bin/env bash
# A search keystroke in the camera manager with 2,000 stored cameras, to the
# painted list, in the real window under a fresh Xvfb.
# Needs a built app (build/kelvra-helper, build/kelvra-bridge) and the e2e packages.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
exec "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/managers_search_bench.mjs"

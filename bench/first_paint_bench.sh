#!/usr/bin/env bash
# Process start to the first painted frame of a loaded batch, in the real
# window under a fresh Xvfb; median of 7 runs (KELVRA_BENCH_RUNS to change).
# Needs a built app (build/kelvra-helper) and the e2e packages.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
exec "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/first_paint_bench.mjs"

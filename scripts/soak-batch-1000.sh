#!/usr/bin/env bash
# A 1,000-photo batch through the frame selector, the date modes and apply,
# ten sessions in a row in the real window under a fresh Xvfb
# (tests/e2e/soak/batch-1000.mjs). Needs a built app (build/, or KELVRA_APP).
#   KELVRA_SOAK_RUNS (10), KELVRA_SOAK_PHOTOS (1000), KELVRA_SOAK_QUIET_MS (12000)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
exec "$here/tests/e2e/lib/with-xvfb.sh" node "$here/tests/e2e/soak/batch-1000.mjs"

#!/usr/bin/env bash
# Times a 200 MB update download through the notice in the real window
# (under a fresh Xvfb) against download_update through kelvra-bridge. Needs
# a built app and bridge (build/) and the e2e packages.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
exec "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/update_download_bench.mjs"

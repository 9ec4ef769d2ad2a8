#!/usr/bin/env bash
# Backups of 15,000 presets timed in the real window under a fresh Xvfb,
# against kelvra-bridge and unzip in the same run
# (bench/backup_window_bench.mjs). Needs a built app and bridge (build/).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
[ -d "$here/tests/e2e/node_modules/selenium-webdriver" ] || (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
exec "$here/tests/e2e/lib/with-xvfb.sh" node "$here/bench/backup_window_bench.mjs"

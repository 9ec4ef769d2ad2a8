#!/usr/bin/env bash
# End-to-end tests: the real application under Xvfb, driven through
# WebKitWebDriver by the node tests in tests/e2e/tests/. Screenshots go to
# tests/e2e/out/. Test files given as arguments (relative to tests/e2e, as
# tests/exit.test.js) run alone.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$repo/build}"
export KELVRA_APP="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
if [ ! -x "$KELVRA_APP" ]; then
  echo "e2e: $KELVRA_APP is missing (build the app first)" >&2
  exit 1
fi
if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
mkdir -p "$here/out"
cd "$here"
files=("$@")
[ "${#files[@]}" -gt 0 ] || files=(tests/*.test.js)
KELVRA_XVFB_LOG="$here/out/xvfb.log" "$here/lib/with-xvfb.sh" node --test --test-concurrency=1 --test-timeout=180000 "${files[@]}"

#!/usr/bin/env bash
# End-to-end tests: the real application under Xvfb, driven through
# WebKitWebDriver by the node tests in tests/e2e/tests/. Screenshots go to
# tests/e2e/out/. Works as root with no display (CI).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
export KELVRA_BUILD_DIR="${KELVRA_BUILD_DIR:-$repo/build}"
app="${KELVRA_APP:-$KELVRA_BUILD_DIR/kelvra-helper}"
if [ ! -x "$app" ]; then
  echo "e2e: $app is missing (build the app first)" >&2
  exit 1
fi
if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
mkdir -p "$here/out"

# A free display number: no lock file and no socket.
display=""
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display="$n"; break; fi
done
[ -n "$display" ] || { echo "e2e: no free display" >&2; exit 1; }

Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$here/out/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.05
done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "e2e: Xvfb did not start" >&2; cat "$here/out/xvfb.log" >&2; exit 1; }

export DISPLAY=":$display"
export KELVRA_APP="$app"
# No accessibility bus or portal under Xvfb: keep GTK from waiting for them.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
cd "$here"
node --test --test-concurrency=1 tests/

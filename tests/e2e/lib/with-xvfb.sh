#!/usr/bin/env bash
# Runs a command with DISPLAY set to a fresh Xvfb on a free display number;
# stops that Xvfb afterwards. Works as root with no display (CI).
#   tests/e2e/lib/with-xvfb.sh node --test tests/*.test.js
set -euo pipefail
log="${KELVRA_XVFB_LOG:-/dev/null}"
command -v Xvfb >/dev/null || { echo "Xvfb is missing: run scripts/install-deps.sh" >&2; exit 1; }
xvfb_pid=""
cleanup() { [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }; }
trap cleanup EXIT
display=""
for n in $(seq 90 190); do
  [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] || continue
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then display="$n"; break; fi
  # Another run took this number at the same moment: try the next one.
  cleanup
  xvfb_pid=""
done
[ -n "$display" ] || { echo "Xvfb did not start on any free display" >&2; exit 1; }
export DISPLAY=":$display"
# No accessibility bus or portal under Xvfb: keep GTK from waiting for them.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
"$@"

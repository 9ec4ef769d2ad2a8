#!/usr/bin/env bash
# Runs a command with DISPLAY set to a fresh Xvfb on a free display number;
# stops that Xvfb afterwards. Works as root with no display (CI).
#   tests/e2e/lib/with-xvfb.sh node --test tests/
set -euo pipefail
log="${KELVRA_XVFB_LOG:-/dev/null}"
display=""
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display="$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$log" 2>&1 &
xvfb_pid=$!
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.05
done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
# No accessibility bus or portal under Xvfb: keep GTK from waiting for them.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
"$@"

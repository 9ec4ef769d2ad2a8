#!/usr/bin/env bash
# Runs a command with DISPLAY set to a fresh Xvfb of its own; stops that Xvfb
# afterwards. Works as root with no display (CI), and beside other runs of
# this script: Xvfb picks a free display number itself (-displayfd) and says
# which once it takes connections.
#   tests/e2e/lib/with-xvfb.sh node --test tests/*.test.js
set -euo pipefail
log="${KELVRA_XVFB_LOG:-/dev/null}"
command -v Xvfb >/dev/null || { echo "Xvfb is missing: run scripts/install-deps.sh" >&2; exit 1; }
number_file="$(mktemp "${TMPDIR:-/tmp}/kelvra-xvfb.XXXXXX")"
xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -f "$number_file"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$number_file" >"$log" 2>&1 &
xvfb_pid=$!
# A bound on a hang: a busy machine may take seconds to start it.
display=""
for _ in $(seq 1 1200); do
  display="$(head -n 1 "$number_file")"
  [ -n "$display" ] && [ "$(wc -l <"$number_file")" -ge 1 ] && break
  display=""
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$display" ] || { echo "Xvfb did not start (its log: $log)" >&2; exit 1; }
export DISPLAY=":$display"
# No accessibility bus or portal under Xvfb: keep GTK from waiting for them.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
"$@"

#!/usr/bin/env bash
# Runs a command with DISPLAY set to a fresh Xvfb on a free display number;
# stops that Xvfb afterwards. Works as root with no display (CI).
#   tests/e2e/lib/with-xvfb.sh node --test tests/*.test.js
#
# Xvfb picks the display number itself (-displayfd), taking its lock file
# atomically: runs started at the same moment, on this machine's other work
# trees too, never share one server (whose end would take the other run's
# windows with it). KELVRA_XVFB_DISPLAYS=FIRST-LAST keeps it to that range of
# display numbers (a shared machine's share for each user): each number is
# offered to Xvfb in turn, and one that is taken makes it exit at once.
set -euo pipefail
log="${KELVRA_XVFB_LOG:-/dev/null}"
command -v Xvfb >/dev/null || { echo "Xvfb is missing: run scripts/install-deps.sh" >&2; exit 1; }
displays=("")
if [ -n "${KELVRA_XVFB_DISPLAYS:-}" ]; then
  if ! [[ "$KELVRA_XVFB_DISPLAYS" =~ ^([0-9]{1,5})-([0-9]{1,5})$ ]] ||
    [ "$((10#${BASH_REMATCH[1]}))" -gt "$((10#${BASH_REMATCH[2]}))" ]; then
    echo "KELVRA_XVFB_DISPLAYS is a range of display numbers, as 100-199, not '$KELVRA_XVFB_DISPLAYS'" >&2
    exit 1
  fi
  mapfile -t displays < <(seq "$((10#${BASH_REMATCH[1]}))" "$((10#${BASH_REMATCH[2]}))" | sed 's/^/:/')
fi
xvfb_pid=""
numfile="$(mktemp)"
cleanup() {
  rm -f "$numfile"
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
}
trap cleanup EXIT
# KELVRA_XVFB_FBDIR: a folder where Xvfb keeps its screen as an image file,
# for benches that read the pixels on the screen.
fbdir=()
[ -z "${KELVRA_XVFB_FBDIR:-}" ] || fbdir=(-fbdir "$KELVRA_XVFB_FBDIR")
# Xvfb writes the display's number once it accepts clients. Its socket file
# in /tmp/.X11-unix is not waited for: with several servers starting at once,
# another trying the same number may take that path away, while clients still
# reach the server through its abstract socket.
# A server that reports nothing within the bound is ended and another one
# started: a bound on a hang, far beyond a start on a busy machine.
# start_xvfb [:N]: a server on display N, else on one it picks.
start_xvfb() {
  : >"$numfile"
  Xvfb ${1:+"$1"} -displayfd 5 -screen 0 1600x1000x24 "${fbdir[@]}" -nolisten tcp -noreset 5>"$numfile" >>"$log" 2>&1 &
  xvfb_pid=$!
  local deadline=$((SECONDS + ${KELVRA_XVFB_START_S:-90}))
  while [ "$SECONDS" -lt "$deadline" ]; do
    display="$(tr -dc '0-9' <"$numfile")"
    [ -n "$display" ] && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  display=""
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  return 1
}
[ "$log" = /dev/null ] || : >"$log"
display=""
for attempt in 1 2 3; do
  for d in "${displays[@]}"; do
    start_xvfb "$d" && break 2
  done
  if [ -n "${KELVRA_XVFB_DISPLAYS:-}" ]; then
    echo "Xvfb found no free display in KELVRA_XVFB_DISPLAYS=$KELVRA_XVFB_DISPLAYS (attempt $attempt)" >&2
  else
    echo "Xvfb reported no display (attempt $attempt)" >&2
  fi
done
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
# No accessibility bus or portal under Xvfb: keep GTK from waiting for them.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
"$@"

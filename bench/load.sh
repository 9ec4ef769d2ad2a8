# shellcheck shell=bash
# Sourced by the benches' scripts: runs the bench with the machine loaded or
# as it is, says how busy the machine was, and says whether the shell
# benches' targets are met.
#   KELVRA_BENCH_STRESS=4 bench/film_search_bench.sh   # four stress-ng CPU workers beside it
#   bench/film_search_bench.sh                          # the machine as it is
# The load average is sampled every 5 s while the bench runs, and its range
# printed when it ends, so a figure always comes with the load it was taken at.
#
#   bench_with_load COMMAND ARGS...   runs COMMAND with that around it; its exit status is kept.
#
# A bench held to targets says for each its figure, the peer's from the
# same run, their ratio and "met" or "NOT met", in the words of
# bench/targets.mjs and bench/bench_support.hpp, and follows the same
# switches: KELVRA_BENCH_STRICT=1 (a missed target makes the exit status 2),
# KELVRA_BENCH_TARGET_SCALE=F (every bound F times what it is: 0.01 misses
# every target on purpose), KELVRA_BENCH_STRESS (the loaded bounds).
#
#   bench_target WHAT OURS UNIT BOUND [PEER PEER_NAME [ratio]]
#       OURS (in UNIT) held to BOUND; with PEER and PEER_NAME the peer's figure
#       from the same run and the ratio beside it; with "ratio" the bound is on
#       OURS ÷ PEER rather than on OURS.
#   bench_targets_end [STATUS]
#       prints the count; returns 2 when a target was missed and the bench was
#       told to be strict, else 0. A STATUS other than 0 (the bench failed in
#       another way) is said and returned instead, as the bench keeps it.

_bench_met=0
_bench_missed=0

bench_target() {
  local what="$1" ours="$2" unit="$3" bound="$4" peer="${5:-}" peer_name="${6:-}" on="${7:-figure}"
  local scale="${KELVRA_BENCH_TARGET_SCALE:-1}" verdict
  awk -v s="$scale" 'BEGIN { exit !(s + 0 > 0) }' ||
    { echo "KELVRA_BENCH_TARGET_SCALE: a number above 0, not $scale" >&2; return 1; }
  verdict="$(awk -v what="$what" -v ours="$ours" -v unit="$unit" -v bound="$bound" -v peer="$peer" \
    -v name="$peer_name" -v on="$on" -v scale="$scale" '
    function num(v,   a, s, out, i, n) {
      if (v == "" || v != v + 0) return "—"
      a = v < 0 ? -v : v
      if (a >= 1000) {
        s = sprintf("%.0f", a); n = length(s); out = ""
        for (i = 1; i <= n; i++) { if (i > 1 && (n - i + 1) % 3 == 0) out = out ","; out = out substr(s, i, 1) }
        return (v < 0 ? "-" : "") out
      }
      if (a >= 100) return sprintf("%.0f", v)
      if (a >= 10) return sprintf("%.1f", v)
      if (a >= 1) return sprintf("%.2f", v)
      return sprintf("%.3f", v)
    }
    BEGIN {
      text = "target: " what ": ours " num(ours) " " unit
      has_peer = name != ""
      ratio = (has_peer && ours == ours + 0 && peer == peer + 0 && peer + 0 != 0) ? ours / peer : ""
      if (has_peer) text = text ", peer " num(peer) " " unit " (" name "), ratio " (ratio == "" ? "—" : sprintf("%.3f", ratio)) " ×"
      else text = text ", no peer in this bench"
      b = bound * scale
      shown = (on == "ratio") ? "×" : unit
      text = text ", target <= " num(b) " " shown
      if (scale + 0 != 1) text = text " (the bound " num(bound) " " shown " scaled by " scale ")"
      value = (on == "ratio") ? ratio : ours
      ok = (value != "" && value == value + 0 && value + 0 <= b)
      print text ": " (ok ? "met" : "NOT met")
    }')"
  echo "$verdict"
  case "$verdict" in
    *": NOT met") _bench_missed=$((_bench_missed + 1)) ;;
    *) _bench_met=$((_bench_met + 1)) ;;
  esac
}

bench_targets_end() {
  local failed="${1:-0}" text
  if [ $((_bench_met + _bench_missed)) -eq 0 ]; then text="targets: none in this bench"
  else text="targets: $_bench_met met, $_bench_missed NOT met"; fi
  if [ -n "${KELVRA_BENCH_STRESS:-}" ] && [ "${KELVRA_BENCH_STRESS}" != 0 ]; then
    text="$text; loaded bounds (KELVRA_BENCH_STRESS=$KELVRA_BENCH_STRESS)"
  else
    text="$text; quiet bounds (KELVRA_BENCH_STRESS unset)"
  fi
  [ "${KELVRA_BENCH_TARGET_SCALE:-1}" = 1 ] || text="$text; every bound scaled by $KELVRA_BENCH_TARGET_SCALE (KELVRA_BENCH_TARGET_SCALE)"
  if [ "$failed" -ne 0 ]; then
    echo "$text; exit status $failed (the bench failed)"
    return "$failed"
  fi
  if [ "${KELVRA_BENCH_STRICT:-}" = 1 ] && [ "$_bench_missed" -gt 0 ]; then
    echo "$text; exit status 2 (KELVRA_BENCH_STRICT=1)"
    return 2
  fi
  echo "$text"
  return 0
}

_bench_load_stop() {
  [ -z "${_bench_sampler_pid:-}" ] || { kill "$_bench_sampler_pid" 2>/dev/null || true; wait "$_bench_sampler_pid" 2>/dev/null || true; }
  [ -z "${_bench_stress_pid:-}" ] || { kill "$_bench_stress_pid" 2>/dev/null || true; wait "$_bench_stress_pid" 2>/dev/null || true; }
  _bench_sampler_pid=""
  _bench_stress_pid=""
}

bench_with_load() {
  local stress="${KELVRA_BENCH_STRESS:-0}"
  local samples status=0
  _bench_stress_pid=""
  _bench_sampler_pid=""
  samples="$(mktemp)"
  # An interrupted bench leaves no stress workers behind.
  trap '_bench_load_stop; rm -f "$samples"; exit 130' INT TERM
  if [ "$stress" != 0 ]; then
    command -v stress-ng >/dev/null || { echo "KELVRA_BENCH_STRESS needs stress-ng (apt-get install stress-ng)" >&2; rm -f "$samples"; return 1; }
    # In a session of its own, as another application would be: the kernel
    # shares the CPU between sessions before it shares it within one.
    setsid stress-ng --cpu "$stress" --quiet &
    _bench_stress_pid=$!
  fi
  (while :; do sleep 5; cut -d' ' -f1 /proc/loadavg; done) >>"$samples" &
  _bench_sampler_pid=$!
  cut -d' ' -f1 /proc/loadavg >>"$samples"
  "$@" || status=$?
  _bench_load_stop
  cut -d' ' -f1 /proc/loadavg >>"$samples"
  trap - INT TERM
  local range
  range="$(sort -n "$samples" | sed -n '1p;$p' | paste -sd' ' - | awk '{ printf "%s–%s", $1, ($2 == "" ? $1 : $2) }')"
  rm -f "$samples"
  if [ "$stress" != 0 ]; then
    echo "machine: loaded (stress-ng --cpu $stress beside the bench), load average $range, $(nproc) cores"
  else
    echo "machine: as it was (no stress-ng), load average $range, $(nproc) cores"
  fi
  return "$status"
}

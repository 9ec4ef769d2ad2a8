# Sourced by the window benches' scripts: runs the bench with the machine
# loaded or as it is, and says how busy the machine was.
#   KELVRA_BENCH_STRESS=4 bench/film_search_bench.sh   # four stress-ng CPU workers beside it
#   bench/film_search_bench.sh                          # the machine as it is
# The load average is sampled every 5 s while the bench runs, and its range
# printed when it ends, so a figure always comes with the load it was taken at.
#
#   bench_with_load COMMAND ARGS...   runs COMMAND with that around it; its exit status is kept.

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

#!/usr/bin/env bash
# Runs every bench in turn, each at its default size and rounds: first with
# the machine as it is, then each again with `stress-ng --cpu 4` beside it
# (KELVRA_BENCH_STRESS=4, through bench/load.sh, which gives the benches
# their loaded bounds). What each prints goes into one report file, with
# its exit status and time, and the report ends with every bench's target
# lines and count together: the figures of docs/performance.md, all from one
# window of time.
#
#   bench/run-all.sh [REPORT]    (default build/bench-reports/YYYYMMDD-HHMM.txt)
#   KELVRA_BENCH_ONLY="metadata_bench first_paint_bench" ...   these benches only (names as below)
#   KELVRA_BENCH_PASSES=quiet ...                              quiet, loaded, or "quiet loaded" (the default)
#   KELVRA_BENCH_CORES=2-7 ...                                 every bench (and its stress-ng) on these cores
#   KELVRA_BENCH_NEWCOMER=1 ...                                bench/newcomer_times.sh too (quiet pass only:
#                                                              it needs root or sudo, the network, and a
#                                                              long while)
#   KELVRA_BENCH_CHECK=1 ...                                   the check that every bench fails when its targets
#                                                              are missed on purpose: each bench's short run
#                                                              (below), quiet only, with KELVRA_BENCH_STRICT=1 and
#                                                              KELVRA_BENCH_TARGET_SCALE=0.01; it passes when every
#                                                              bench with a target exits 2 and the one without
#                                                              (debug_log_bench) exits 0
# KELVRA_BENCH_STRICT and KELVRA_BENCH_TARGET_SCALE go through to every
# bench. Exit status: 1 when a bench could not run to its end (or, for the
# check, did not exit as it should), else 2 when a target was missed and
# KELVRA_BENCH_STRICT=1, else 0.
# Needs a built tree (scripts/build.sh, benches on), stress-ng for the loaded
# pass, and what each bench needs (docs/performance.md, "Running the benchmarks").
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/load.sh
. "$here/bench/load.sh"
build="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_BUILD_DIR="$build"
check="${KELVRA_BENCH_CHECK:-}"
report="${1:-$build/bench-reports/$(date +%Y%m%d-%H%M)${check:+-check}.txt}"
mkdir -p "$(dirname "$report")"

# Each bench: its name, its command, and its short run for the check (the
# settings that make it small, then the command), in the order they run:
# the back end's first, then the window's.
benches=(
  "bridge_bench|$build/bridge_bench|$build/bridge_bench --benchmark_min_time=0.05"
  "metadata_bench|$build/metadata_bench|KELVRA_BENCH_PHOTOS=3 KELVRA_BENCH_ROUNDS=1 KELVRA_BENCH_SMALL=1 $build/metadata_bench"
  "preview_roll_bench|$build/preview_roll_bench|KELVRA_BENCH_PHOTOS=4 KELVRA_BENCH_ROUNDS=1 $build/preview_roll_bench"
  "previews_bench|$build/previews_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true|$build/previews_bench --benchmark_filter=800/1/"
  "backup_bench|$build/backup_bench|$build/backup_bench"
  "presets_bench|$build/presets_bench|$build/presets_bench --benchmark_min_time=0.01"
  "sync_bench|$build/sync_bench|$build/sync_bench"
  "commands_during_export_bench|$here/bench/commands_during_export_bench.sh|KELVRA_EXPORT_BENCH_PRESETS=5000 KELVRA_BENCH_ROUNDS=3 $here/bench/commands_during_export_bench.sh"
  "sync_pull_bench|$here/bench/sync_pull_bench.sh|KELVRA_BENCH_ROUNDS=1 $here/bench/sync_pull_bench.sh 200"
  "debug_log_bench|$build/debug_log_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true|$build/debug_log_bench --benchmark_min_time=0.01"
  "dng_bench|$here/bench/dng_bench.sh|RUNS=1 $here/bench/dng_bench.sh"
  "webkit_bridge_bench|$here/bench/webkit_bridge_bench.sh|KELVRA_BENCH_CALLS=100 $here/bench/webkit_bridge_bench.sh"
  "review_apply_bench|$here/bench/review_apply_bench.sh|KELVRA_BENCH_SMALL=1 KELVRA_BENCH_PHOTOS=4 KELVRA_BENCH_ROUNDS=2 $here/bench/review_apply_bench.sh"
  "review_roll_bench|$here/bench/review_roll_bench.sh|KELVRA_BENCH_SIZES=1000 KELVRA_BENCH_ROUTES=test KELVRA_BENCH_WATCH_S=2 $here/bench/review_roll_bench.sh"
  "filmstrip_bench|$here/bench/filmstrip_bench.sh|KELVRA_FILMSTRIP_ROLLS=36 KELVRA_BENCH_RUNS=1 KELVRA_FILMSTRIP_BIG=500 $here/bench/filmstrip_bench.sh"
  "lenses_bench|$here/bench/lenses_bench.sh|KELVRA_BENCH_RUNS=1 $here/bench/lenses_bench.sh"
  "backup_window_bench|$here/bench/backup_window_bench.sh|KELVRA_BENCH_ROUNDS=1 $here/bench/backup_window_bench.sh"
  "managers_search_bench|$here/bench/managers_search_bench.sh|$here/bench/managers_search_bench.sh"
  "film_search_bench|$here/bench/film_search_bench.sh|KELVRA_BENCH_ROUNDS=1 $here/bench/film_search_bench.sh"
  "film_step_open_bench|$here/bench/film_step_open_bench.sh|KELVRA_BENCH_RUNS=1 $here/bench/film_step_open_bench.sh"
  "first_paint_bench|$here/bench/first_paint_bench.sh|KELVRA_BENCH_RUNS=1 $here/bench/first_paint_bench.sh"
  "update_download_bench|$here/bench/update_download_bench.sh|KELVRA_BENCH_MB=50 KELVRA_BENCH_RUNS=2 $here/bench/update_download_bench.sh"
)
[ "${KELVRA_BENCH_NEWCOMER:-}" != 1 ] ||
  benches+=("newcomer_times|$here/bench/newcomer_times.sh|KELVRA_NEWCOMER_CORES=0,1 KELVRA_JOBS=2 $here/bench/newcomer_times.sh")
# The benches with no target say so and exit 0 in the check.
no_target=" debug_log_bench "

only=" ${KELVRA_BENCH_ONLY:-} "
passes="${KELVRA_BENCH_PASSES:-quiet loaded}"
if [ -n "$check" ]; then
  passes=quiet
  export KELVRA_BENCH_STRICT=1 KELVRA_BENCH_TARGET_SCALE=0.01
fi
for name in ${KELVRA_BENCH_ONLY:-}; do
  printf '%s\n' "${benches[@]}" | grep -q "^$name|" || { echo "run-all: no bench named $name" >&2; exit 1; }
done
pin=()
[ -z "${KELVRA_BENCH_CORES:-}" ] || pin=(taskset -c "$KELVRA_BENCH_CORES")

# Runs a command line, its leading NAME=VALUE words as its environment. The
# back end's programs go through bench_with_load here (the shell benches call
# it themselves), so that every bench says its load and takes its stress.
run_one() {  # WORDS...
  local envs=()
  while [ $# -gt 0 ] && [[ "$1" =~ ^[A-Z_]+= ]]; do envs+=("$1"); shift; done
  (
    [ ${#envs[@]} -eq 0 ] || export "${envs[@]}"
    case "$1" in
      *.sh) "${pin[@]}" "$@" ;;
      *) bench_with_load "${pin[@]}" "$@" ;;
    esac
  )
}

{
  echo "benches of $(git -C "$here" rev-parse --short HEAD)$(git -C "$here" diff --quiet HEAD 2>/dev/null || echo ' (with changes not committed)')," \
    "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores${KELVRA_BENCH_CORES:+, benches on cores $KELVRA_BENCH_CORES}," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "passes: $passes${check:+ (the check: short runs, KELVRA_BENCH_STRICT=1)}${KELVRA_BENCH_TARGET_SCALE:+; every bound scaled by $KELVRA_BENCH_TARGET_SCALE}"
} | tee "$report"

failed=0
missed=0
wrong=()
results=()
for pass in $passes; do
  case "$pass" in
    quiet) stress=0 ;;
    loaded) stress=4 ;;
    *) echo "run-all: KELVRA_BENCH_PASSES takes quiet and loaded, not $pass" >&2; exit 1 ;;
  esac
  for entry in "${benches[@]}"; do
    IFS='|' read -r name full short <<<"$entry"
    [ "$only" = "  " ] || [[ "$only" == *" $name "* ]] || continue
    [ "$name" != newcomer_times ] || [ "$pass" = quiet ] || continue
    line="$full"
    [ -z "$check" ] || line="$short"
    read -r -a words <<<"$line"
    echo "" | tee -a "$report"
    echo "== $name, $pass: ${pin[*]:+${pin[*]} }${words[*]}" | tee -a "$report"
    t0=$SECONDS
    status=0
    KELVRA_BENCH_STRESS=$stress run_one "${words[@]}" 2>&1 | tee -a "$report" || status=${PIPESTATUS[0]}
    took=$((SECONDS - t0))
    echo "== $name, $pass: exit $status after $((took / 60)) min $((took % 60)) s" | tee -a "$report"
    results+=("$name, $pass: exit $status")
    case "$status" in
      0) ;;
      2) missed=1 ;;
      *) failed=1 ;;
    esac
    if [ -n "$check" ]; then
      expected=2
      [[ "$no_target" != *" $name "* ]] || expected=0
      [ "$status" -eq "$expected" ] || wrong+=("$name: exit $status, not $expected")
    fi
  done
done

# Every bench's verdicts together, by bench and pass.
{
  echo ""
  echo "== every target"
  awk '/^== .*: .*/ && !/: exit / { split($0, a, ": "); bench = substr(a[1], 4) } /^target: |^targets: |^machine: / { print bench ": " $0 }' "$report"
  echo ""
  echo "== exit statuses"
  printf '%s\n' "${results[@]}"
  if [ -n "$check" ]; then
    echo ""
    if [ ${#wrong[@]} -eq 0 ]; then echo "== the check: every bench failed on its missed targets, and the one without a target did not"
    else echo "== the check: NOT as it should be"; printf '%s\n' "${wrong[@]}"; fi
  fi
} | tee -a "$report"
echo "report: $report"
if [ -n "$check" ]; then [ ${#wrong[@]} -eq 0 ] || exit 1; exit 0; fi
[ "$failed" -eq 0 ] || exit 1
[ "$missed" -eq 0 ] || exit 2

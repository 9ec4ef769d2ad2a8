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
# KELVRA_BENCH_STRICT and KELVRA_BENCH_TARGET_SCALE go through to every
# bench. Exit status: 1 when a bench could not run to its end, else 2 when a
# target was missed and KELVRA_BENCH_STRICT=1, else 0.
# Needs a built tree (scripts/build.sh, benches on), stress-ng for the loaded
# pass, and what each bench needs (docs/performance.md, "Running the benchmarks").
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/load.sh
. "$here/bench/load.sh"
build="${KELVRA_BUILD_DIR:-$here/build}"
export KELVRA_BUILD_DIR="$build"
report="${1:-$build/bench-reports/$(date +%Y%m%d-%H%M).txt}"
mkdir -p "$(dirname "$report")"

# Name and command of each bench, in the order they run: the back end's
# first, then the window's.
benches=(
  "bridge_bench|$build/bridge_bench"
  "metadata_bench|$build/metadata_bench"
  "preview_roll_bench|$build/preview_roll_bench"
  "previews_bench|$build/previews_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true"
  "backup_bench|$build/backup_bench"
  "presets_bench|$build/presets_bench"
  "sync_bench|$build/sync_bench"
  "sync_pull_bench|$here/bench/sync_pull_bench.sh"
  "debug_log_bench|$build/debug_log_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true"
  "dng_bench|$here/bench/dng_bench.sh"
  "webkit_bridge_bench|$here/bench/webkit_bridge_bench.sh"
  "review_apply_bench|$here/bench/review_apply_bench.sh"
  "review_roll_bench|$here/bench/review_roll_bench.sh"
  "filmstrip_bench|$here/bench/filmstrip_bench.sh"
  "lenses_bench|$here/bench/lenses_bench.sh"
  "backup_window_bench|$here/bench/backup_window_bench.sh"
  "managers_search_bench|$here/bench/managers_search_bench.sh"
  "film_search_bench|$here/bench/film_search_bench.sh"
  "film_step_open_bench|$here/bench/film_step_open_bench.sh"
  "first_paint_bench|$here/bench/first_paint_bench.sh"
  "update_download_bench|$here/bench/update_download_bench.sh"
)
[ "${KELVRA_BENCH_NEWCOMER:-}" != 1 ] || benches+=("newcomer_times|$here/bench/newcomer_times.sh")

only=" ${KELVRA_BENCH_ONLY:-} "
passes="${KELVRA_BENCH_PASSES:-quiet loaded}"
for name in ${KELVRA_BENCH_ONLY:-}; do
  printf '%s\n' "${benches[@]}" | grep -q "^$name|" || { echo "run-all: no bench named $name" >&2; exit 1; }
done
pin=()
[ -z "${KELVRA_BENCH_CORES:-}" ] || pin=(taskset -c "$KELVRA_BENCH_CORES")

# The back end's programs go through bench_with_load here (the shell benches
# call it themselves), so that every bench says its load and takes its stress.
run_one() {  # COMMAND ARGS...
  case "$1" in
    *.sh) "${pin[@]}" "$@" ;;
    *) bench_with_load "${pin[@]}" "$@" ;;
  esac
}

{
  echo "benches of $(git -C "$here" rev-parse --short HEAD)$(git -C "$here" diff --quiet HEAD 2>/dev/null || echo ' (with changes not committed)')," \
    "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores${KELVRA_BENCH_CORES:+, benches on cores $KELVRA_BENCH_CORES}," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "passes: $passes${KELVRA_BENCH_TARGET_SCALE:+; every bound scaled by $KELVRA_BENCH_TARGET_SCALE}"
} | tee "$report"

failed=0
missed=0
results=()
for pass in $passes; do
  case "$pass" in
    quiet) stress=0 ;;
    loaded) stress=4 ;;
    *) echo "run-all: KELVRA_BENCH_PASSES takes quiet and loaded, not $pass" >&2; exit 1 ;;
  esac
  for entry in "${benches[@]}"; do
    name="${entry%%|*}"
    read -r -a cmd <<<"${entry#*|}"
    [ "$only" = "  " ] || [[ "$only" == *" $name "* ]] || continue
    [ "$name" != newcomer_times ] || [ "$pass" = quiet ] || continue
    echo "" | tee -a "$report"
    echo "== $name, $pass: ${pin[*]:+${pin[*]} }${cmd[*]}" | tee -a "$report"
    t0=$SECONDS
    status=0
    KELVRA_BENCH_STRESS=$stress run_one "${cmd[@]}" 2>&1 | tee -a "$report" || status=${PIPESTATUS[0]}
    took=$((SECONDS - t0))
    echo "== $name, $pass: exit $status after $((took / 60)) min $((took % 60)) s" | tee -a "$report"
    results+=("$name, $pass: exit $status")
    case "$status" in
      0) ;;
      2) missed=1 ;;
      *) failed=1 ;;
    esac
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
} | tee -a "$report"
echo "report: $report"
[ "$failed" -eq 0 ] || exit 1
[ "$missed" -eq 0 ] || exit 2

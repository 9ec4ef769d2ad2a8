#!/usr/bin/env bash
# Converts a generated 24-megapixel raw to DNG and, in the same run, lets
# LibRaw's unprocessed_raw -T write the same raw data as a TIFF. Each run of
# either must end well and leave its file: the conversion's exit status, and
# the TIFF (unprocessed_raw says 0 whatever happened). Prints the median wall
# times, the output size against the TIFF's (the 16-bit uncompressed raw)
# and the peak memory, each against its target (bench_target, bench/load.sh):
# conversion within 2 x the peer, output at most 65 % of the TIFF, peak
# memory at most 3 x the raw buffer.
#   RUNS=N (default 7) runs of each; KELVRA_BENCH_STRESS=4 with four
#   stress-ng workers beside it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/load.sh
. "$here/bench/load.sh"
build="${KELVRA_BUILD_DIR:-$here/build}"
runs="${RUNS:-7}"
bench="$build/dng_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --make-raw "$work/in.dng"
width=6048 height=4024
raw_bytes=$((width * height * 2))

measure() {  # NAME OUTPUT COMMAND...: appends "seconds max_rss_kb" to $work/NAME; fails when the run did
  local name="$1" out="$2" status=0
  shift 2
  rm -f "$out"
  /usr/bin/time -f "%e %M" -o "$work/t" "$@" >"$work/log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ ! -s "$out" ]; then
    echo "dng_bench: '$*' ended with status $status" >&2
    [ -s "$out" ] || echo "dng_bench: and left no $out" >&2
    cat "$work/log" >&2
    return 1
  fi
  tail -n 1 "$work/t" >>"$work/$name"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

run_all() {
  : >"$work/ours"; : >"$work/peer"
  for _ in $(seq "$runs"); do
    # (run under bench_with_load's "||", where set -e does not stop a function)
    measure ours "$work/out.dng" "$bench" --convert "$work/in.dng" "$work/out.dng" || return 1
    measure peer "$work/in.dng.tiff" /usr/bin/unprocessed_raw -T "$work/in.dng" || return 1
  done
  local ours_t peer_t ours_m peer_m out_bytes peer_bytes
  ours_t=$(cut -d' ' -f1 "$work/ours" | median)
  peer_t=$(cut -d' ' -f1 "$work/peer" | median)
  ours_m=$(cut -d' ' -f2 "$work/ours" | median)
  peer_m=$(cut -d' ' -f2 "$work/peer" | median)
  out_bytes=$(stat -c %s "$work/out.dng")
  peer_bytes=$(stat -c %s "$work/in.dng.tiff")
  echo "a ${width} x ${height} raw (${raw_bytes} bytes of 16-bit samples), $runs runs each, medians; $(nproc) cores"
  bench_target "raw to DNG, 24 MP, wall time" "$ours_t" s 2 "$peer_t" "unprocessed_raw -T" ratio
  bench_target "output size" "$(awk -v b="$out_bytes" 'BEGIN { print b / 1e6 }')" MB 0.65 \
    "$(awk -v b="$peer_bytes" 'BEGIN { print b / 1e6 }')" "the 16-bit uncompressed TIFF of unprocessed_raw -T" ratio
  bench_target "peak memory (max RSS), at most 3 x the raw buffer" "$(awk -v k="$ours_m" 'BEGIN { print k / 1024 }')" MiB \
    "$(awk -v b="$raw_bytes" 'BEGIN { print 3 * b / 1048576 }')" \
    "$(awk -v k="$peer_m" 'BEGIN { print k / 1024 }')" "unprocessed_raw -T"
  bench_targets_end
}
bench_with_load run_all

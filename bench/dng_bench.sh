#!/usr/bin/env bash
# Converts a generated 24-megapixel raw to DNG and, in the same run, lets
# LibRaw's unprocessed_raw -T write the same raw data as TIFF. Prints the
# median wall times, their ratio, the output size against the 16-bit
# uncompressed size and the peak memory against the raw buffer.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVRA_BUILD_DIR:-$here/build}"
runs="${RUNS:-7}"
bench="$build/dng_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --make-raw "$work/in.dng"
width=6048 height=4024
raw_bytes=$((width * height * 2))

measure() {  # prints "seconds max_rss_kb" for one run of the command
  /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>&1
  cat "$work/t"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: >"$work/ours"; : >"$work/peer"
for _ in $(seq "$runs"); do
  measure "$bench" --convert "$work/in.dng" "$work/out.dng" >>"$work/ours"
  measure /usr/bin/unprocessed_raw -T "$work/in.dng" >>"$work/peer"
done
ours_t=$(cut -d' ' -f1 "$work/ours" | median)
peer_t=$(cut -d' ' -f1 "$work/peer" | median)
ours_m=$(cut -d' ' -f2 "$work/ours" | median)
out_bytes=$(stat -c %s "$work/out.dng")
echo "cores:                 $(nproc)"
echo "conversion (median):   ${ours_t}s   unprocessed_raw -T: ${peer_t}s   ratio: $(awk -v a="$ours_t" -v b="$peer_t" 'BEGIN {printf "%.2f", a / b}')"
echo "output size:           $out_bytes bytes = $(awk -v a="$out_bytes" -v b="$raw_bytes" 'BEGIN {printf "%.1f%%", 100 * a / b}') of 16-bit uncompressed"
echo "peak memory (median):  ${ours_m} KiB = $(awk -v a="$ours_m" -v b="$raw_bytes" 'BEGIN {printf "%.2f", a * 1024 / b}') x raw buffer"

#!/usr/bin/env bash
# The frame selector with a 72-frame batch of 24 MP JPEGs whose previews are
# cached: the click on "Multiple Lenses" to all 72 thumbnails painted, in the
# real window under a fresh Xvfb; median of 7 runs (KELVRA_BENCH_RUNS).
exec "$(dirname "$0")/screen_bench.sh" lenses_bench.mjs

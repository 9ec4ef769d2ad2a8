#!/usr/bin/env bash
# Process start to the loaded batch on the screen, in the real window under
# a fresh Xvfb; median of 7 runs (KELVRA_BENCH_RUNS to change).
exec "$(dirname "$0")/screen_bench.sh" first_paint_bench.mjs

#!/usr/bin/env bash
# The review with rolls of 1,000, 10,000 and 100,000 photos in the real
# window under a fresh Xvfb (KELVRA_BENCH_SIZES=1000,10000 for others;
# KELVRA_BENCH_ROUTES=test,lenses,frames for the ways in; see
# bench/review_roll_bench.mjs).
exec "$(dirname "$0")/screen_bench.sh" review_roll_bench.mjs

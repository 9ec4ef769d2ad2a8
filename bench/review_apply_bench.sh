#!/usr/bin/env bash
# Times a 36-photo apply run in the window against the same write_metadata
# and write_results calls sent through kelvra-bridge, under a fresh Xvfb
# (see bench/review_apply_bench.mjs).
exec "$(dirname "$0")/screen_bench.sh" review_apply_bench.mjs

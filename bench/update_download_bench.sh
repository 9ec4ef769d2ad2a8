#!/usr/bin/env bash
# Times a 200 MB update download through the notice in the real window
# (under a fresh Xvfb) against download_update through kelvra-bridge (see
# bench/update_download_bench.mjs).
exec "$(dirname "$0")/screen_bench.sh" update_download_bench.mjs

#!/usr/bin/env bash
# The frame selector with rolls of 36, 300 and 1,000 photos (and 10,000 small
# ones) in the real window under a fresh Xvfb: thumbnails against
# vipsthumbnail, frame gaps, web process memory, scrolling against a plain
# grid, open/close cycles, click answers (see bench/filmstrip_bench.mjs).
# Needs libvips-tools too.
exec "$(dirname "$0")/screen_bench.sh" filmstrip_bench.mjs

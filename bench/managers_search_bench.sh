#!/usr/bin/env bash
# Times key presses in the camera manager's search with 2,000 cameras in the
# real window, to the frame that shows the new list (see managers_search_bench.mjs).
exec "$(dirname "$0")/screen_bench.sh" managers_search_bench.mjs

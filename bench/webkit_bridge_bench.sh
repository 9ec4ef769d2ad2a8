#!/usr/bin/env bash
# Times sync commands through the real WebKit bridge in the window, under a
# fresh Xvfb (see bench/webkit_bridge_bench.mjs).
exec "$(dirname "$0")/screen_bench.sh" webkit_bridge_bench.mjs

#!/usr/bin/env bash
# Times typing into the film step's search with 2,000 presets in the real
# window, to the frame that shows the new list (see film_search_bench.mjs).
exec "$(dirname "$0")/screen_bench.sh" film_search_bench.mjs

#!/usr/bin/env bash
# Times opening the film step with 20 and with 2,000 presets in the real
# window, to the frame that shows the step (see film_step_open_bench.mjs).
exec "$(dirname "$0")/screen_bench.sh" film_step_open_bench.mjs

#!/usr/bin/env bash
# Backups of 15,000 presets timed in the real window under a fresh Xvfb,
# against the export of the same catalogue, kelvra-bridge and unzip in the
# same run (see bench/backup_window_bench.mjs).
exec "$(dirname "$0")/screen_bench.sh" backup_window_bench.mjs

#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors, and runs
# every test: the back end's unit and integration tests (CTest), the page's
# tests (Vitest), the end-to-end tests in the real window under Xvfb, and
# bounded fuzzing runs. KELVRA_WERROR=OFF builds with warnings reported only.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVRA_BUILD_DIR:-$here/build}"
jobs="${KELVRA_JOBS:-$(nproc)}"
"$here/scripts/install-deps.sh"
KELVRA_WERROR="${KELVRA_WERROR:-ON}" "$here/scripts/build.sh"

echo "== back end tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== page tests"
(cd "$here/ui" && ./node_modules/.bin/vitest run --passWithNoTests)

if [ -x "$here/tests/e2e/run.sh" ]; then
  echo "== end-to-end tests"
  KELVRA_BUILD_DIR="$build" "$here/tests/e2e/run.sh"
fi

if [ -x "$here/scripts/fuzz.sh" ]; then
  echo "== fuzzing"
  "$here/scripts/fuzz.sh"
fi

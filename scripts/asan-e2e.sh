#!/usr/bin/env bash
# Builds the app with AddressSanitizer in build-asan/ (or $KELVRA_ASAN_BUILD_DIR)
# and runs the bridge's load test against it, WebKit allocating through the
# system allocator (Malloc=1) so that the sanitizer checks its memory as well.
# Test files given as arguments (relative to tests/e2e) run instead. The
# image tool is built beside the app, which runs it for every preview, and so
# is the X client through which tests close the window as a window manager.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVRA_ASAN_BUILD_DIR:-$here/build-asan}"
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVRA_ASAN=ON \
  -DKELVRA_BUILD_TESTS=OFF -DKELVRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${KELVRA_JOBS:-$(nproc)}" --target kelvra-helper kelvra-bridge kelvra-sips kelvra-x11-client
files=("$@")
[ "${#files[@]}" -gt 0 ] || files=(tests/bridge-replies.test.js)
export Malloc=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:print_summary=1}"
KELVRA_BUILD_DIR="$build" "$here/tests/e2e/run.sh" "${files[@]}"

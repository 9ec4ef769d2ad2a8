#!/usr/bin/env bash
# Configures build/ (or $KELVRA_BUILD_DIR) and builds the given targets, or
# everything when none is given.
#   KELVRA_BUILD_TYPE  Debug, Release, RelWithDebInfo (default) or MinSizeRel
#   KELVRA_WERROR      ON or OFF: warnings as errors (left as configured when unset)
#   KELVRA_JOBS        parallel compile jobs (default: all cores)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVRA_BUILD_DIR:-$here/build}"
args=(-DCMAKE_BUILD_TYPE="${KELVRA_BUILD_TYPE:-RelWithDebInfo}")
[ -n "${KELVRA_WERROR:-}" ] && args+=(-DKELVRA_WERROR="$KELVRA_WERROR")
# A compiler cache, when there is one, makes rebuilds after a switch cheap.
if command -v ccache >/dev/null && [ ! -f "$build/CMakeCache.txt" ]; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" "${args[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "${KELVRA_JOBS:-$(nproc)}" "${targets[@]}"

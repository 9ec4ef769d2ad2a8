#!/usr/bin/env bash
# Installs what is needed, builds, makes a small demo batch and starts the
# application with it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVRA_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
manifest="$("$here/scripts/make-demo-batch.sh")"
exec "$build/kelvra-helper" --manifest "$manifest"

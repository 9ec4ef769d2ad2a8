#!/usr/bin/env bash
# Installs what is needed, builds the application (not the tests), makes a
# demo roll and starts the application with it. Arguments go to the app.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVRA_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" kelvra-helper kelvra-sips
manifest="$("$here/scripts/make-demo-batch.py")"
exec "$build/kelvra-helper" --manifest "$manifest" "$@"

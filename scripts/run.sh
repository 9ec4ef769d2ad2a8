#!/usr/bin/env bash
# Installs what is needed, builds the application (not the tests), makes a
# demo roll and starts the application with it. Arguments go to the app.
# It builds everything the install rules install (the app, kelvra-bridge,
# kelvra-sips, the icons), so README's "Installing" steps work after it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVRA_BUILD_DIR:-$here/build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'EOF'
run.sh: there is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
Run it on a desktop, or on a machine without one under a virtual display
(scripts/install-deps.sh installs xvfb-run):
  scripts/install-deps.sh && xvfb-run -a scripts/run.sh
EOF
  exit 1
fi
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" kelvra-helper kelvra-sips kelvra-bridge kelvra-icons
manifest="$("$here/scripts/make-demo-batch.py")"
exec "$build/kelvra-helper" --manifest "$manifest" "$@"

#!/usr/bin/env bash
# Installs everything the build, the app and the tests need on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PKGS=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev ca-certificates
  libarchive-dev zlib1g-dev libbz2-dev libzstd-dev libbrotli-dev
  libicu-dev libraw-dev libraw-bin libjpeg62-turbo-dev
  libvips-dev libvips-tools libtbb-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth dbus-x11 xdg-utils
  libimage-exiftool-perl unzip zip bzip2 zstd python3 openssl
  time
)
# Node.js and npm: keep the machine's own (a newer Node.js may be installed
# already, and Debian's npm would conflict with it); else take Debian's.
command -v npm >/dev/null || PKGS+=(nodejs npm)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages, exactly as locked.
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ ! -d "$here/ui/node_modules" ] || [ "$here/ui/package-lock.json" -nt "$here/ui/node_modules/.package-lock.json" ]; then
  (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The end-to-end tests' WebDriver client, exactly as locked.
if [ ! -d "$here/tests/e2e/node_modules" ] || [ "$here/tests/e2e/package-lock.json" -nt "$here/tests/e2e/node_modules/.package-lock.json" ]; then
  (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi

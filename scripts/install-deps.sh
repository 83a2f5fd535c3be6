#!/usr/bin/env bash
# Installs the Debian packages Zelvane needs to build, run and test, and only
# those that are missing. Quiet when everything is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libsqlite3-dev
  xvfb xauth xdotool webkit2gtk-driver chromium curl
)

node=()
if ! command -v node >/dev/null 2>&1; then node=(nodejs npm); fi
"$(dirname "$0")/install-missing.sh" "${packages[@]}" "${node[@]}"

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20 or newer is needed for the page build (found $(node --version))." >&2
  exit 1
fi

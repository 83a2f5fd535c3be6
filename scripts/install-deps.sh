#!/usr/bin/env bash
# Installs the Debian packages Zelvane needs to build, run, package and test,
# and only those that are missing; then a Node.js the page build accepts.
# Quiet and quick when everything is already there.
set -euo pipefail
scripts=$(dirname "$0")

packages=(
  g++ cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev libfontconfig-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libsqlite3-dev nettle-dev
  xvfb xauth xdotool webkit2gtk-driver chromium curl fontconfig dbus-daemon dbus-bin
  dpkg-dev file help2man lintian desktop-file-utils appstream
)

# Debian's Node.js only when there is none: it brings npm, which
# install-node.sh uses when this Node.js is too old for the page build.
node=()
if ! command -v node >/dev/null 2>&1; then node=(nodejs npm); fi
"$scripts/install-missing.sh" "${packages[@]}" "${node[@]}"
"$scripts/install-node.sh"

#!/usr/bin/env bash
# Cross-compiles the core and its portable tests for Windows with mingw-w64
# into build-win/ and runs them under Wine, headless, in a Wine prefix of
# their own (build-win/wineprefix). Installs whatever is missing first.
# Usage: scripts/test-windows.sh [extra cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build googletest nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix wine wine64
)
"$root/scripts/install-missing.sh" "${packages[@]}"

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

cd "$root"
cmake -S tests/windows -B build-win -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DZELVANE_WERROR=$werror "$@" >/dev/null
if ! ninja -C build-win -j2 >build-win/ninja.log 2>&1; then
  cat build-win/ninja.log
  exit 1
fi

echo "== Windows tests (Wine)"
# The tests start only console programs; Wine needs no display for those.
unset DISPLAY WAYLAND_DISPLAY
cd build-win
ctest --output-on-failure

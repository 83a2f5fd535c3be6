#!/usr/bin/env bash
# Cross-compiles the root project for Windows with mingw-w64 into build-win/
# (cmake/windows_build.cmake says what it builds there) and runs its
# tests under Wine, in a Wine prefix of their own (build-win/wineprefix) and
# on a virtual screen of their own: the core's portable tests and the worker
# lifecycle, then zelvane.exe's window tests (with the stand-in loader, and
# with the SDK's loader and no WebView2 Runtime). Installs whatever is missing
# first. Without dotnet (so without the WebView2 SDK) the window is left out,
# in one line, and the rest still runs.
# Usage: scripts/test-windows.sh [extra cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build googletest nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix wine wine64
  g++ libbrotli-dev xvfb
)
"$root/scripts/install-missing.sh" "${packages[@]}"

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

cd "$root"
mkdir -p build-win
sdk_options=(-DZELVANE_WEBVIEW2_SDK_DIR= -DZELVANE_BROTLI_SOURCE_DIR=)
restore_status=0
deps=$(scripts/restore-windows-deps.sh build-win) || restore_status=$?
if [ $restore_status -eq 0 ]; then
  mapfile -t sdk_options <<<"$deps"
elif [ $restore_status -eq 3 ]; then
  echo "== Windows window skipped: no dotnet here to restore the WebView2 SDK"
else
  exit 1
fi

cmake -S . -B build-win -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DZELVANE_WERROR=$werror "${sdk_options[@]}" "$@" >build-win/cmake.log 2>&1 ||
  { cat build-win/cmake.log; exit 1; }
if ! ninja -C build-win -j2 >build-win/ninja.log 2>&1; then
  cat build-win/ninja.log
  exit 1
fi

# Everything started here ends here: the screen and the prefix's programs.
export WINEPREFIX="$root/build-win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=""
finish() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap finish EXIT

# A screen of our own for the windows (and for the prefix's desktop, which is
# made on the first start of a program).
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
if [ ! -s "$display_file" ]; then
  echo "Xvfb did not start"
  exit 1
fi
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"

# A new prefix takes a while to make, and goes on making itself in the
# background after its first program has started: make it first, then wait
# until all of it has ended.
echo "== Wine prefix"
timeout 300 wineboot --init >/dev/null 2>&1 || { echo "wineboot did not finish"; exit 1; }
timeout 300 wineserver -w || { echo "the Wine prefix did not settle"; exit 1; }
# One server for the rest of the run (ended on exit), so each of the many test
# programs starts quickly.
wineserver -p || { echo "the Wine server did not start"; exit 1; }

# A crash ends its process at once: no debugger started for it and no crash
# dialog, which would hold the crashed process until someone clicks. Without
# the AeDebug key nothing is started; the dialog is winedbg's own.
for key in "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug" \
  "HKLM\\Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug"; do
  timeout 60 wine reg delete "$key" /f >/dev/null 2>&1 || true
done
timeout 60 wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  >/dev/null 2>&1 || { echo "could not turn Wine's crash dialog off"; exit 1; }
if timeout 60 wine reg query "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug" \
  >/dev/null 2>&1; then
  echo "could not turn Wine's debugger for crashes off"
  exit 1
fi

echo "== Windows tests (Wine)"
cd build-win
ctest --output-on-failure

#!/usr/bin/env bash
# Installs what is missing, builds everything and the Debian package, and runs
# every test: the page's tests (jsdom and a real Chromium), then the native
# suites through CTest, which start their own Xvfb where they need a display,
# then a short run of every fuzz target, then the Windows build under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
"$root/scripts/build.sh" -DZELVANE_WERROR=$werror
# The package tests (tests/packaging) check this package.
"$root/scripts/package.sh" -DZELVANE_WERROR=$werror

echo "== page tests"
cd "$root/ui"
npm test --silent
npm run --silent test:browser

echo "== native tests"
cd "$root/build"
ctest --output-on-failure -j2

echo "== fuzz targets, a short run each"
"$root/scripts/test-fuzz.sh"

echo "== Windows build of the core, under Wine"
"$root/scripts/test-windows.sh"

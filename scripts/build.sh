#!/usr/bin/env bash
# Builds the page, then the native programs, into build/.
# Usage: scripts/build.sh [extra cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cd "$root/ui"
# Reinstall only when the lock file changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run --silent build >/dev/null

cd "$root"
cmake -S . -B build -G Ninja "$@" >/dev/null
# Quiet when the build succeeds; the whole log when it does not.
if ! ninja -C build -j"$(nproc)" >build/ninja.log 2>&1; then
  cat build/ninja.log
  exit 1
fi

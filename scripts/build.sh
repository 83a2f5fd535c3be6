#!/usr/bin/env bash
# Builds the page, then the native programs, into build/. Does only what
# changed, so a build with nothing to do takes a fraction of a second: npm ci
# when the lock file changed, the page when one of its sources is newer than
# ui/dist, cmake for a new build folder or new options (ninja re-runs it itself
# when a CMakeLists.txt changed). Says which step runs and how far it is.
# Usage: scripts/build.sh [extra cmake options...]
#   ZELVANE_BUILD_DIR      another build folder (default build/)
#   ZELVANE_BUILD_TARGETS  only these ninja targets (default all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELVANE_BUILD_DIR:-$root/build}
read -ra targets <<<"${ZELVANE_BUILD_TARGETS:-}"

step() { echo "== $*"; }

cd "$root/ui"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  step "Installing the page's npm packages"
  npm ci --no-audit --no-fund --loglevel=error
fi
changed_source=""
if [ -f dist/index.html ]; then
  changed_source=$(find . \( -path ./node_modules -o -path ./dist -o -path ./test-results \) -prune \
    -o -type f -newer dist/index.html -print -quit)
fi
if [ ! -f dist/index.html ] || [ -n "$changed_source" ]; then
  step "Building the page"
  npm run --silent build >/dev/null
fi

cd "$root"
if [ ! -f "$build/build.ninja" ] || [ $# -gt 0 ]; then
  [ -f "$build/build.ninja" ] || step "Configuring $build"
  cmake -S . -B "$build" -G Ninja "$@" >/dev/null
fi

# The compiler's output goes to ninja.log, shown in full when the build fails.
# Progress: one line that keeps changing on a terminal, every tenth in a log.
log="$build/ninja.log"
tty=0
[ -t 1 ] && tty=1
if ! NINJA_STATUS='[%f/%t] ' ninja -C "$build" -j"$(nproc)" "${targets[@]}" 2>&1 | tee "$log" |
  awk -v tty="$tty" '
    /^\[[0-9]+\/[0-9]+\] / {
      split(substr($1, 2, length($1) - 2), n, "/")
      if (n[2] < 20) next
      if (tty) { printf "\r== Compiling: step %d of %d", n[1], n[2]; shown = 1; fflush() }
      else if (int(10 * n[1] / n[2]) != last) {
        last = int(10 * n[1] / n[2]); printf "== Compiling: step %d of %d\n", n[1], n[2]; fflush()
      }
    }
    END { if (shown) printf "\n" }'; then
  cat "$log"
  exit 1
fi

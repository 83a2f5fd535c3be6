#!/usr/bin/env bash
# Builds what the benchmarks need, then runs them and prints their tables.
# Usage: bench/run.sh [cold] [parts] [bridge] [stop] [crash] [idle] [gap]
# (every benchmark when none is named). The tables are also kept in
# build/bench/latest.txt. Method and latest figures: bench/README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

# The application, the fake agent and the libraries the bench programs link:
# a full build the first time, otherwise only what changed.
page_stale() {
  [ ! -f "$root/ui/dist/index.html" ] ||
    [ -n "$(find "$root/ui/src" "$root/ui/index.html" -newer "$root/ui/dist/index.html" -print -quit)" ]
}
if [ ! -f "$build/build.ninja" ] || page_stale; then
  "$root/scripts/build.sh"
elif ! ninja -C "$build" zelvane fake-agent zelvane_shell zelvane_core >"$build/bench-deps.log" 2>&1; then
  cat "$build/bench-deps.log"
  exit 1
fi

# The bench programs, in a project of their own on top of that build.
cmake -S "$root/bench" -B "$build/bench" -G Ninja -DZELVANE_BUILD_DIR="$build" >/dev/null
if ! ninja -C "$build/bench" >"$build/bench/ninja.log" 2>&1; then
  cat "$build/bench/ninja.log"
  exit 1
fi

node "$root/bench/run.mjs" "$@" | tee "$build/bench/latest.txt"

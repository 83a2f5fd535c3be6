#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into build-fuzz/
# and gives each a short run from its seed corpus in tests/fuzz/corpus/<name>/.
# Inputs a run finds new go to build-fuzz/found/<name>/, never into the tree;
# a crash stops the script with the fuzzer's report and the input that caused it.
# Usage: scripts/test-fuzz.sh [seconds per target, default 20]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}

"$root/scripts/install-missing.sh" clang libclang-rt-14-dev cmake ninja-build nlohmann-json3-dev \
  pkg-config libsoup-3.0-dev libsqlite3-dev nettle-dev

cd "$root"
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
if ! ninja -C build-fuzz -j2 >build-fuzz/ninja.log 2>&1; then
  cat build-fuzz/ninja.log
  exit 1
fi

for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  found="build-fuzz/found/$name"
  mkdir -p "$found"
  echo "== fuzzing $name for ${seconds}s"
  # Two jobs would share the two cores with nothing else; one keeps the
  # machine usable. -max_len lets the deep-nesting seeds stay whole.
  if ! "build-fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len=200000 -rss_limit_mb=2048 \
    -print_final_stats=0 -artifact_prefix="build-fuzz/$name-" "$found" "$corpus" \
    >"build-fuzz/$name.log" 2>&1; then
    tail -n 60 "build-fuzz/$name.log"
    echo "Fuzzing $name found a fault; the input is build-fuzz/$name-*." >&2
    exit 1
  fi
done

#!/usr/bin/env bash
# Download throughput of a 1 GiB file through the pairing service and the agent, against the same
# file served by a plain static file server on loopback (python3 -m http.server), in one run, runs
# alternating; and the peak memory (VmHWM) of the service and the agent over the whole run.
# Usage: bench/download.sh [runs, default 5]. Method and latest figures: bench/README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
runs=${1:-5}

if [ ! -f "$build/build.ninja" ]; then "$root/scripts/build.sh"; fi
ninja -C "$build" agent zelvane-service >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvane-bench-download.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

share="$scratch/share"
mkdir -p "$share" "$scratch/data" "$scratch/config"
# Real blocks, read once so that both servers read it from the page cache.
head -c 1G /dev/zero >"$share/big.bin"
cat "$share/big.bin" >/dev/null

# Starts a server in the background, keeps its pid in `pids` and sets `port` from the first line of
# its output that matches `pattern`.
start() {
  local log=$1 pattern=$2
  shift 2
  "$@" >"$log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do
    port=$(grep -oE "$pattern" "$log" | head -1 | grep -oE '[0-9]+$' || true)
    if [ -n "$port" ]; then return; fi
    sleep 0.1
  done
  echo "no port from $*" >&2
  exit 1
}

export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
start "$scratch/service.log" 'listening on http://127.0.0.1:[0-9]+' "$build/zelvane-service" --port 0
service_port=$port
service_pid=${pids[-1]}
start "$scratch/python.log" 'port [0-9]+' python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$share"
python_port=$port

base="http://127.0.0.1:$service_port"
answer=$(curl -s -X POST -H 'Content-Type: application/json' -d '{}' "$base/api/v1/session/pair-code")
code=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["code"])' "$answer")
session="Zelvane-Session: $(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["session"])' "$answer")"
"$build/agent" pair --api-base "$base" --pair-code "$code" --root-dir "$share"
"$build/agent" run &
pids+=("$!")
agent_pid=${pids[-1]}
for _ in $(seq 100); do
  if curl -s -H "$session" "$base/api/v1/session" | grep -q '"connected":true'; then break; fi
  sleep 0.1
done

speed() {
  curl -s -o /dev/null -w '%{speed_download} %{size_download}\n' "$@"
}

zelvane=()
python=()
for run in $(seq "$runs"); do
  read -r z_speed z_size < <(speed -H "$session" "$base/api/v1/session/file?path=big.bin")
  read -r p_speed p_size < <(speed "http://127.0.0.1:$python_port/big.bin")
  if [ "$z_size" != 1073741824 ] || [ "$p_size" != 1073741824 ]; then
    echo "run $run: a download came short ($z_size, $p_size bytes)" >&2
    exit 1
  fi
  zelvane+=("$z_speed")
  python+=("$p_speed")
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
z=$(median "${zelvane[@]}")
p=$(median "${python[@]}")
peak() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

echo "Download of 1 GiB on loopback, median of $runs runs each, alternating"
printf '  %-36s %8.0f MB/s   (runs: %s)\n' "service + agent (zelvane)" "$(awk "BEGIN {print $z / 1e6}")" \
  "$(printf '%.0f ' $(printf '%s\n' "${zelvane[@]}" | awk '{print $1/1e6}'))"
printf '  %-36s %8.0f MB/s   (runs: %s)\n' "python3 -m http.server" "$(awk "BEGIN {print $p / 1e6}")" \
  "$(printf '%.0f ' $(printf '%s\n' "${python[@]}" | awk '{print $1/1e6}'))"
printf '  %-36s %8.2f   (target: at least 0.5)\n' "ratio" "$(awk "BEGIN {print $z / $p}")"
echo "Peak memory over the whole run (VmHWM)"
printf '  %-36s %8d KiB\n' "zelvane-service" "$(peak "$service_pid")"
printf '  %-36s %8d KiB\n' "agent run" "$(peak "$agent_pid")"

#!/usr/bin/env bash
# Opens Zelvane from this tree: checks for a display, installs what is
# missing, builds what changed, starts the local pairing service unless one is
# running, and runs the window. A service this script started stops when the
# window closes; one that was already running is left alone.
# Usage: scripts/run.sh [zelvane options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Zelvane is a desktop window; to try it without a screen, build it" >&2
  echo "with scripts/build.sh and run:  xvfb-run -a -s '-screen 0 1280x1024x24' build/zelvane" >&2
  exit 1
fi

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

service_url="http://127.0.0.1:8787/"
service_log="$root/build/zelvane-service.log"
service_pid=""
stop_service() {
  [ -n "$service_pid" ] || return 0
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  echo "Stopped the local pairing service this script started."
}
trap stop_service EXIT

if curl -fsS -o /dev/null "$service_url" 2>/dev/null; then
  echo "A pairing service already answers at $service_url; it keeps running after Zelvane closes."
else
  "$root/build/zelvane-service" >"$service_log" 2>&1 &
  service_pid=$!
  # The service prints its listening line once it accepts connections.
  for _ in $(seq 1 50); do
    grep -q "listening on" "$service_log" 2>/dev/null && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      service_pid=""
      echo "The local pairing service did not start:" >&2
      cat "$service_log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "Started the local pairing service (log: build/zelvane-service.log); it stops when Zelvane closes."
fi
echo "Open $service_url in your browser to get a pair code, then enter it in Zelvane."

"$root/build/zelvane" "$@"

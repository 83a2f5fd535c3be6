#!/usr/bin/env bash
# Installs what is missing, builds everything, starts the local pairing
# service if it is not running yet, and opens Zelvane.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

service_url="http://127.0.0.1:8787/"
if [ -x "$root/build/zelvane-service" ]; then
  if ! curl -fsS -o /dev/null "$service_url" 2>/dev/null; then
    echo "Starting the local pairing service (log: build/zelvane-service.log)"
    nohup "$root/build/zelvane-service" >"$root/build/zelvane-service.log" 2>&1 &
    for _ in $(seq 1 50); do
      curl -fsS -o /dev/null "$service_url" 2>/dev/null && break
      sleep 0.1
    done
  fi
  echo "Open $service_url in your browser to get a pair code, then enter it in Zelvane."
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Zelvane is a desktop window; to try it without a screen run:" >&2
  echo "  xvfb-run -a -s '-screen 0 1280x1024x24' build/zelvane" >&2
  exit 1
fi
exec "$root/build/zelvane"

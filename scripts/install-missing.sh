#!/usr/bin/env bash
# Installs those of the given Debian packages that are not installed yet.
# Usage: scripts/install-missing.sh PACKAGE...
set -euo pipefail

# One query for all of them: this runs before every start of the window.
installed=$(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' "$@" 2>/dev/null |
  sed -n 's/^ii *//p' || true)
missing=()
for package in "$@"; do
  if ! grep -qxF "$package" <<<"$installed"; then missing+=("$package"); fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

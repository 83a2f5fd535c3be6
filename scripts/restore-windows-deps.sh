#!/usr/bin/env bash
# Fetches what the Windows window is built from into FOLDER (the Windows build
# folder), checked against pinned hashes, and nothing into the source tree:
#   - the WebView2 SDK (NuGet package Microsoft.Web.WebView2), restored by the
#     dotnet client against cmake/webview2-sdk/packages.lock.json;
#   - the Brotli decoder's sources, Debian's source package "brotli", whose
#     files apt checks against the signed archive index.
# Prints the two folders as CMake options on standard output.
# Exits 3 with one line on standard error when there is no dotnet here (the
# window is then left out); any other failure exits 1.
# Usage: scripts/restore-windows-deps.sh FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)

if ! command -v dotnet >/dev/null; then
  echo "no dotnet on this machine, so no WebView2 SDK: the Windows window is not built" >&2
  exit 3
fi

# --- WebView2 SDK -----------------------------------------------------------
sdk_project="$out/webview2-sdk"
mkdir -p "$sdk_project"
cp "$root/cmake/webview2-sdk/webview2-sdk.csproj" "$root/cmake/webview2-sdk/packages.lock.json" \
  "$sdk_project/"
version=$(sed -n 's/.*"resolved": "\(.*\)".*/\1/p' "$sdk_project/packages.lock.json")
sdk="$sdk_project/packages/microsoft.web.webview2/$version"
if [ ! -f "$sdk/build/native/include/WebView2.h" ]; then
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  # Locked mode: a package whose hash differs from the lock file fails.
  if ! dotnet restore "$sdk_project/webview2-sdk.csproj" --locked-mode \
    --packages "$sdk_project/packages" >"$sdk_project/restore.log" 2>&1; then
    cat "$sdk_project/restore.log" >&2
    echo "restoring the WebView2 SDK failed" >&2
    exit 1
  fi
fi

# --- Brotli decoder sources --------------------------------------------------
# A private apt configuration: the system's own Debian sources, as source
# indexes, in lists of our own, so the machine's apt setup is left alone.
apt_dir="$out/debian-sources"
brotli=$(find "$apt_dir" -maxdepth 1 -type d -name 'brotli-*' 2>/dev/null | head -n1 || true)
if [ -z "$brotli" ]; then
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d"
  : >"$apt_dir/sources.list"
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$list" >>"$apt_dir/sources.list"
  done
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] && sed 's/^Types:.*/Types: deb-src/' "$list" \
      >"$apt_dir/sources.list.d/$(basename "$list")"
  done
  apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list"
    -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "APT::Sandbox::User=root" -qq)
  if ! apt-get "${apt_options[@]}" update >"$apt_dir/apt.log" 2>&1; then
    cat "$apt_dir/apt.log" >&2
    echo "reading Debian's source indexes failed" >&2
    exit 1
  fi
  # Newest first; a mirror may serve the index of a version but not its files.
  fetched=no
  for version in $(apt-cache "${apt_options[@]}" madison brotli | awk -F'|' '{gsub(/ /,"",$2); print $2}'); do
    if (cd "$apt_dir" && apt-get "${apt_options[@]}" source --download-only "brotli=$version" \
      >>"$apt_dir/apt.log" 2>&1); then
      fetched=yes
      break
    fi
  done
  if [ $fetched = no ]; then
    cat "$apt_dir/apt.log" >&2
    echo "fetching Debian's brotli sources failed" >&2
    exit 1
  fi
  tar -xzf "$apt_dir"/brotli_*.orig.tar.gz -C "$apt_dir"
  brotli=$(find "$apt_dir" -maxdepth 1 -type d -name 'brotli-*' | head -n1)
fi

echo "-DZELVANE_WEBVIEW2_SDK_DIR=$sdk"
echo "-DZELVANE_BROTLI_SOURCE_DIR=$brotli"

#!/usr/bin/env bash
# Builds the Debian package build-package/zelvane_VERSION_ARCH.deb: a release
# build for /usr that searches no development tree for its agent, with
# Debian's hardening flags, then CPack. Builds the programs, not the tests.
# Usage: scripts/package.sh [extra cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package"
cd "$root"

"$root/scripts/install-deps.sh"

# Debian's flags, as for any Debian package: hardening, -O2 (the release
# build type adds only NDEBUG), and -ffile-prefix-map, which keeps this tree's
# paths out of the programs. CMake reads them when it configures the folder first.
if [ ! -f "$build/build.ninja" ]; then
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  export CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
fi
ZELVANE_BUILD_DIR="$build" ZELVANE_BUILD_TARGETS="zelvane agent zelvane-service install_extras" \
  "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DCMAKE_INSTALL_PREFIX=/usr \
  -DZELVANE_DEV_TREE_ROOT= -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@"

echo "== Packaging"
rm -f "$build"/zelvane_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$build/cpack.log"
  exit 1
}
ls "$build"/zelvane_*.deb

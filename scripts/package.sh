#!/usr/bin/env bash
# Builds the Debian packages osctool, oscconsole and liboscutils-dev: installs
# what is missing, builds in Release with Debian's build flags (hardening
# included, from dpkg-buildflags) and writes the .deb files to dist/.
#
#   scripts/package.sh [--build-dir DIR] [--output DIR] [-- CMAKE_ARGUMENTS...]
#
# The version is the project's (osc/CMakeLists.txt); the packages' dependencies
# are computed by dpkg-shlibdeps.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-package"
out="$root/dist"
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="$2"; shift 2 ;;
    --output) out="$2"; shift 2 ;;
    --) shift; cmake_args=("$@"); break ;;
    *) echo "usage: $0 [--build-dir DIR] [--output DIR] [-- CMAKE_ARGUMENTS...]" >&2; exit 2 ;;
  esac
done

"$root/scripts/deps.sh"

# Every hardening feature, immediate binding (bindnow) included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DOSC_BUILD_TESTS=OFF -DOSC_BUILD_BENCH=OFF -DOSC_BUILD_FUZZ=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  ${cmake_args[@]+"${cmake_args[@]}"} >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
mkdir -p "$out"
for deb in "$build"/*.deb; do
  cp "$deb" "$out/"
  echo "$out/$(basename "$deb")"
done

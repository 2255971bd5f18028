#!/usr/bin/env bash
# The Debian packages, used as a user would use them. One step per call:
#
#   package_test.sh build     SOURCE WORK   scripts/package.sh into WORK/dist
#   package_test.sh lintian   SOURCE WORK   lintian: no error; every warning
#                                           left is named in the README
#   package_test.sh unpacked  SOURCE WORK   dpkg-deb -x into a temporary root:
#                                           the programs, man pages, desktop
#                                           entry, pkg-config file, and a
#                                           consumer built with both CMake
#                                           and pkg-config
#   package_test.sh installed SOURCE WORK   dpkg -i (root only), the programs
#                                           from PATH, dpkg -r
#
# Exit 77 is a skip (ctest's SKIP_RETURN_CODE), with the reason on stdout.
set -euo pipefail
step="$1"
source_dir="$(cd "$2" && pwd)"
work="$3"
dist="$work/dist"
packages=(osctool oscconsole liboscutils-dev)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

debs() {
  local p
  for p in "${packages[@]}"; do
    local f=("$dist"/"${p}"_*.deb)
    [ -f "${f[0]}" ] || fail "no package $p in $dist"
    echo "${f[0]}"
  done
}

# A temporary folder removed on exit; kill_list holds processes to stop.
tmp="$(mktemp -d)"
kill_list=()
cleanup() {
  local pid
  for pid in ${kill_list[@]+"${kill_list[@]}"}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# round_trip OSCTOOL: a message sent by OSCTOOL send reaches OSCTOOL dump on
# 127.0.0.1 and is printed as sent.
round_trip() {
  local osctool="$1" port="" i
  "$osctool" dump -c 1 --timeout 10 0 >"$tmp/dump.out" 2>"$tmp/dump.err" &
  local dump=$!
  kill_list+=("$dump")
  for i in $(seq 100); do
    port="$(sed -n 's/^# listening on UDP port \([0-9]*\)$/\1/p' "$tmp/dump.err")"
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || fail "the dump did not say its port: $(cat "$tmp/dump.err")"
  "$osctool" send 127.0.0.1 "$port" /package/check ifs 7 0.5 installed
  wait "$dump" || fail "the dump ended with $?"
  grep -q '/package/check ifs 7 0.5 "installed"$' "$tmp/dump.out" ||
    fail "the dump printed: $(cat "$tmp/dump.out")"
}

case "$step" in
build)
  rm -rf "$dist"
  # The package build is held to no warning, as every other build in CI.
  "$source_dir/scripts/package.sh" --build-dir "$work/build" --output "$dist" -- -DOSC_WERROR=ON
  debs >/dev/null
  ;;

lintian)
  command -v lintian >/dev/null || fail "lintian is missing (scripts/deps.sh installs it)"
  mapfile -t files < <(debs)
  # Lintian refuses to run as root unless asked; it only reads the files.
  set +e
  lintian --allow-root --no-tag-display-limit --display-info "${files[@]}" >"$tmp/lintian.out" 2>&1
  set -e
  cat "$tmp/lintian.out"
  if grep -q '^E: ' "$tmp/lintian.out"; then
    fail "lintian reports errors"
  fi
  if grep -q 'ERROR\|internal error\|^Can.t\|^Cannot' "$tmp/lintian.out"; then
    fail "lintian did not run through"
  fi
  # Every warning that remains is explained in the README's Install section.
  install_section="$(sed -n '/^## Install/,/^## [^I]/p' "$source_dir/README.md")"
  [ -n "$install_section" ] || fail "the README has no Install section"
  for tag in $(sed -n 's/^W: [^ ]*: \([a-z0-9-]*\).*/\1/p' "$tmp/lintian.out" | sort -u); do
    grep -q -- "$tag" <<<"$install_section" || fail "lintian's warning $tag is not explained in the README"
  done
  ;;

unpacked)
  mapfile -t files < <(debs)
  root="$tmp/root"
  for f in "${files[@]}"; do dpkg-deb -x "$f" "$root"; done
  bin="$root/usr/bin"

  "$bin/osctool" --help | grep -q 'Usage: osctool' || fail "osctool --help"
  "$bin/osctool" --version | grep -qx "osctool [0-9.]*" || fail "osctool --version"
  "$bin/oscconsole" --version | grep -qx "oscconsole [0-9.]*" || fail "oscconsole --version"
  round_trip "$bin/osctool"

  # Each page is read by man as a user would, with groff's warnings on.
  pages=(osctool osctool-send osctool-dump oscconsole)
  for page in "${pages[@]}"; do
    file="$root/usr/share/man/man1/$page.1.gz"
    [ -f "$file" ] || fail "no man page $page"
    MANWIDTH=80 man --warnings -l "$file" >"$tmp/man.txt" 2>"$tmp/man.err" || fail "man -l $page"
    [ ! -s "$tmp/man.err" ] || fail "man -l $page warns: $(cat "$tmp/man.err")"
    grep -q "^NAME" "$tmp/man.txt" || fail "man page $page has no NAME"
  done
  grep -q -- '--framing' <(MANWIDTH=80 man -l "$root/usr/share/man/man1/osctool-dump.1.gz") ||
    fail "the dump page does not list --framing"

  desktop-file-validate "$root/usr/share/applications/oscconsole.desktop" || fail "desktop-file-validate"
  icon="$(sed -n 's/^Icon=//p' "$root/usr/share/applications/oscconsole.desktop")"
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
  for size in 16 32 48 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    file -b "$png" | grep -q "PNG image data, $size x $size" || fail "$png: $(file -b "$png")"
  done
  [ -f "$root/usr/share/bash-completion/completions/osctool" ] || fail "no bash completion"

  # pkg-config, with the unpacked root standing in for /.
  pc="$(find "$root/usr/lib" -name oscutils.pc)"
  [ -n "$pc" ] || fail "no oscutils.pc"
  export PKG_CONFIG_PATH="$(dirname "$pc")" PKG_CONFIG_SYSROOT_DIR="$root"
  flags="$(pkg-config --cflags --libs oscutils)" || fail "pkg-config --cflags --libs oscutils"
  echo "pkg-config: $flags"
  # The file finds its prefix from its own place (${pcfiledir}).
  include="$(sed -n 's/^-I\([^ ]*\) .*/\1/p' <<<"$flags")"
  [ "$(realpath -m "$include")" = "$(realpath "$root/usr/include")" ] || fail "pkg-config's include folder: $flags"
  # shellcheck disable=SC2086
  c++ -std=c++20 "$source_dir/tests/consumer/main.cpp" $flags -o "$tmp/consumer-pc"
  "$tmp/consumer-pc" | grep -q "^consumer ok" || fail "the consumer built with pkg-config"

  # The CMake package, found in the unpacked root.
  cmake -S "$source_dir/tests/consumer" -B "$tmp/consumer-cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
  cmake --build "$tmp/consumer-cmake" >/dev/null
  "$tmp/consumer-cmake/oscutils_consumer" | grep -q "^consumer ok" || fail "the consumer built with CMake"
  ;;

installed)
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing packages needs root (CI runs as root)"
    exit 77
  fi
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "skipped: $p is installed on this machine already; the test would remove it"
      exit 77
    fi
  done
  mapfile -t files < <(debs)
  removed=0
  remove() {
    [ "$removed" -eq 1 ] && return
    removed=1
    dpkg --purge "${packages[@]}" >/dev/null
  }
  trap 'remove; cleanup' EXIT
  dpkg -i "${files[@]}"

  [ "$(command -v osctool)" = /usr/bin/osctool ] || fail "osctool is not on PATH"
  osctool --help | grep -q 'Usage: osctool' || fail "osctool --help"
  round_trip osctool
  man -w osctool-send >/dev/null || fail "man does not find osctool-send"

  # The console from PATH, with its settings in the user's folder: a closed
  # window writes them there (a SIGTERM runs the same close).
  config="$tmp/config"
  cat >"$tmp/seed.ini" <<'INI'
[Settings]
SPort=0
INI
  mkdir -p "$config/oscconsole"
  cp "$tmp/seed.ini" "$config/oscconsole/oscconsole.ini"
  XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=offscreen oscconsole >"$tmp/console.out" 2>&1 &
  console=$!
  kill_list+=("$console")
  # Up once it catches SIGTERM (bit 15 of SigCgt).
  for i in $(seq 200); do
    mask="$(sed -n 's/^SigCgt:\s*//p' "/proc/$console/status" 2>/dev/null || true)"
    [ -n "$mask" ] && (( (0x$mask >> 14) & 1 )) && break
    sleep 0.05
  done
  sleep 0.5
  kill -TERM "$console"
  status=0
  wait "$console" || status=$?
  [ "$status" -eq 0 ] || fail "oscconsole ended with $status: $(cat "$tmp/console.out")"
  [ ! -e /usr/bin/oscconsole.ini ] || fail "the console wrote next to itself in /usr/bin"
  keys="$(grep -o '^[A-Za-z]*=' "$config/oscconsole/oscconsole.ini" | tr -d '=' | tr '\n' ' ')"
  # SPort keeps its place; the other four are added in their order.
  [ "$keys" = "SPort Top Left CPort CHost " ] || fail "the settings written: $(cat "$config/oscconsole/oscconsole.ini")"

  remove
  [ ! -e /usr/bin/osctool ] && [ ! -e /usr/bin/oscconsole ] || fail "dpkg -r left the programs"
  ;;

*)
  fail "unknown step $step"
  ;;
esac
echo "package $step: ok"

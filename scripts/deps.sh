#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# any further packages named on the command line, when any of them is
# missing (with sudo when not run as root). Safe to run again: it does
# nothing when all are there. The one place where packages are installed.
set -euo pipefail

packages=(
  g++ cmake make pkgconf
  qt6-base-dev libgl-dev
  libgtest-dev libbenchmark-dev
  liblo-dev liblo-tools liboscpack-dev
  libcli11-dev nlohmann-json3-dev  # osctool: options and JSON lines
  python3  # the JSON lines are checked with its json module
  clang libclang-rt-dev  # libFuzzer and the sanitizer runtimes of Debian's default clang
  clang-format  # the style check of scripts/test.sh
  xvfb xauth fonts-dejavu-core
  fonts-wine  # Tahoma, the console window's font
  locales
  "$@"
)

as_root() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a comma as decimal separator, for the tests of the number
# display under another locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  fi
  as_root locale-gen >/dev/null
fi

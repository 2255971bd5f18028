#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# any further packages named on the command line, when any of them is
# missing (with sudo when not run as root); then the npm packages of the
# interop tests' JavaScript peers (tests/interop/js), as its lock file pins
# them. Safe to run again: it does nothing when all are there. The one place
# where packages are installed.
set -euo pipefail

packages=(
  g++ cmake make pkgconf
  qt6-base-dev libgl-dev
  libgtest-dev libbenchmark-dev
  liblo-dev liblo-tools liboscpack-dev
  libcli11-dev nlohmann-json3-dev  # osctool: options and JSON lines
  # The socket layer's event loop and WebSocket (net/): Boost.Asio and
  # Boost.Beast, header-only; 1.81, Debian's newest, compiles warning-free as
  # C++20 with GCC 12 and clang 14 (1.74's Asio does not: a missing
  # <utility>, OpenSSL 3 deprecations); OpenSSL for wss, its openssl command
  # for the tests' self-signed certificates.
  libboost1.81-dev libssl-dev openssl
  python3  # the JSON lines are checked with its json module
  nodejs  # runs osc.js, the TCP (SLIP) peer of the interop tests
  # osc.js in a real browser, headless, as a WebSocket peer (tests/browser);
  # started by a small Node.js script, so neither chromium-driver nor a
  # WebDriver client is needed. About 120 MB to fetch, 400 MB installed.
  chromium
  iproute2 util-linux  # ip and unshare: the multicast and broadcast tests in a network namespace
  libpcap-dev  # osctool: capture files (dump -w) and their replay (send -r)
  tcpdump tshark  # the capture tests read osctool's files with both, and replay tcpdump's
  jq  # the README's example that reads osctool's JSON lines (osctool dump -j | jq)
  clang libclang-rt-dev  # libFuzzer and the sanitizer runtimes of Debian's default clang
  clang-format  # the style check of scripts/test.sh
  xvfb xauth fonts-dejavu-core
  fonts-wine  # Tahoma, the console window's font
  locales
  # The Debian packages (scripts/package.sh) and their checks: the icon's PNG
  # sizes, dependencies, lintian, the desktop entry, reading the man pages.
  librsvg2-bin dpkg-dev lintian desktop-file-utils man-db file
  bash-completion  # osctool's completion is tested with it loaded and without it
  zsh  # and the zsh completion, loaded by compinit
  "$@"
)
# npm, for osc.js; a Node.js build that bundles its own npm (and conflicts
# with Debian's) needs none.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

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

# osc.js and ws (the WebSocket peer) and what they need, as package-lock.json
# pins them; again only when the lock file changed since the last install. No
# install scripts run: everything that the peers load is plain JavaScript,
# and the optional serial port support (a native module) is left out.
js=$(cd "$(dirname "$0")/../tests/interop/js" && pwd)
if [ ! -f "$js/node_modules/.package-lock.json" ] || [ "$js/package-lock.json" -nt "$js/node_modules/.package-lock.json" ]; then
  echo "Installing the npm packages of $js"
  (cd "$js" && npm ci --no-audit --no-fund --ignore-scripts --omit=optional --loglevel=error)
fi

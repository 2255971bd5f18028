#!/usr/bin/env bash
# Installs what is missing, builds the console and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
# Release, as scripts/test.sh builds build/: the two share it without a rebuild.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target oscconsole osctool
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the console under Xvfb (xvfb-run)." >&2
  exec xvfb-run -a "$root/build/console/oscconsole" "$@"
fi
exec "$root/build/console/oscconsole" "$@"

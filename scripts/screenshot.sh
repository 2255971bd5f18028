#!/usr/bin/env bash
# Builds the console, starts a copy of it under Xvfb (first run: no settings
# file, so it shows the start-up defaults), takes a picture of its window and
# writes it to docs/screenshot.png (or to the path given as first argument).
# Build directory: $BUILD_DIR, default build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$root/docs/screenshot.png}"

# The picture needs xwd (x11-apps), xwininfo (x11-utils) and ImageMagick.
"$root/scripts/deps.sh" x11-apps x11-utils imagemagick

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target oscconsole

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A copy of the program keeps its settings file inside the temporary folder.
cp "$build/console/oscconsole" "$work/oscconsole"
mkdir -p "$(dirname "$out")"

cat >"$work/shoot.sh" <<'EOS'
#!/usr/bin/env bash
set -euo pipefail
work="$1"; out="$2"
"$work/oscconsole" &
pid=$!
# Wait (at most 20 s) until the window is mapped, then give it time to paint.
for _ in $(seq 1 100); do
  if xwininfo -name "OSC Test - /test" 2>/dev/null | grep -q "IsViewable"; then break; fi
  sleep 0.2
done
sleep 1
geometry="$(xwininfo -name "OSC Test - /test" | awk '/Width:/{w=$2} /Height:/{h=$2} /Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print w "x" h "+" x "+" y}')"
xwd -root -silent | /usr/bin/convert xwd:- -crop "$geometry" +repage "png:$out"
kill "$pid"
wait "$pid" 2>/dev/null || true
EOS
chmod +x "$work/shoot.sh"

xvfb-run -a -s "-screen 0 800x600x24 -dpi 96" "$work/shoot.sh" "$work" "$out"
echo "Wrote $out"

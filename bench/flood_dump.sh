#!/usr/bin/env bash
# Flood benchmark of the dump (not a test; results in bench/FLOOD.md):
# floods the loopback with a bounded number of datagrams of one typical
# 3-argument message and counts what 'osctool dump' and liblo's 'oscdump'
# print, each on its own port,
# interleaved over a few rounds. Reports the datagrams printed per second
# (from the first printed output to the last), the drops, and the ratio.
#
#   bench/flood_dump.sh [OSCTOOL] [DATAGRAMS] [ROUNDS]
#
# OSCTOOL defaults to build-flood/tools/osctool/osctool (built here in
# Release when missing); DATAGRAMS to 200000; ROUNDS to 3. The senders are
# two 'osctool send --repeat' at full speed, the same for both dumps; both
# dumps print to a pipe read by a counter. Needs liblo-tools and python3.
#
# Two figures for each dump: the lines printed per second while it was
# printing (which the senders bound when the dump keeps pace with them), and
# the lines printed per second of processor time it used (its own cost,
# which other work on the machine disturbs less).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tool="${1:-}"
count="${2:-200000}"
rounds="${3:-3}"

if [ -z "$tool" ]; then
  tool="$root/build-flood/tools/osctool/osctool"
  if [ ! -x "$tool" ]; then
    cmake -S "$root" -B "$root/build-flood" -DCMAKE_BUILD_TYPE=Release \
      -DOSC_BUILD_CONSOLE=OFF -DOSC_BUILD_TESTS=OFF >/dev/null
    cmake --build "$root/build-flood" -j2 --target osctool
  fi
fi
command -v oscdump >/dev/null || { echo "oscdump (liblo-tools) is not installed" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Counts the lines on standard input; prints "LINES BUSY": BUSY is the
# time the dump was printing, the gaps between two reads added up where
# shorter than 0.2 s (a dump that buffers its output writes it in chunks,
# and its last one only when it ends).
cat >"$work/count.py" <<'EOF'
import sys, time
read = sys.stdin.buffer.raw.read
lines = 0
busy = 0.0
last = None
while True:
    chunk = read(1 << 20)
    if not chunk:
        break
    now = time.monotonic()
    if last is not None and now - last < 0.2:
        busy += now - last
    last = now
    lines += chunk.count(b"\n")
print(lines, busy)
EOF

# The processor time a process has used so far, in seconds.
cpu_seconds() {
  python3 -c "
import os
f = open('/proc/$1/stat').read().rsplit(')', 1)[1].split()
print((int(f[11]) + int(f[12])) / os.sysconf('SC_CLK_TCK'))"
}

# The dump and its counter run before other work on the machine where the
# user may raise priorities (root), so that a busy machine disturbs the
# figures less; the sender runs as usual.
favour=""
if [ "$(id -u)" -eq 0 ]; then favour="nice -n -10"; fi

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])'
}

# One flood to one dump: prints "NAME PRINTED BUSY_SECONDS RATE CPU_SECONDS
# RATE_PER_CPU_SECOND".
flood() {
  local name="$1" port dump counter
  rm -f "$work/err" "$work/result" "$work/pipe"
  mkfifo "$work/pipe"
  $favour python3 "$work/count.py" <"$work/pipe" >"$work/result" &
  counter=$!
  if [ "$name" = osctool ]; then
    $favour "$tool" dump 0 >"$work/pipe" 2>"$work/err" &
    dump=$!
    for _ in $(seq 100); do grep -q 'listening' "$work/err" 2>/dev/null && break; sleep 0.05; done
    port="$(sed -n 's/^# listening on UDP port //p' "$work/err")"
  else
    port="$(free_port)"
    # Fully buffered into the pipe: oscdump at its fastest.
    $favour oscdump "$port" >"$work/pipe" 2>"$work/err" &
    dump=$!
    sleep 0.5
  fi
  pids+=("$dump" "$counter")
  # Two senders at once, each half of the datagrams: one alone is slower
  # than osctool's dump.
  "$tool" send --repeat $((count / 2)) 127.0.0.1 "$port" /synth/1/note ifs 60 0.5 on &
  "$tool" send --repeat $((count - count / 2)) 127.0.0.1 "$port" /synth/1/note ifs 60 0.5 on
  wait %%
  # Time for the dump to print what its socket still holds, then Ctrl-C:
  # both end their loop and flush what they buffered.
  sleep 2
  cpu="$(cpu_seconds "$dump")"
  kill -INT "$dump" 2>/dev/null || true
  wait "$dump" 2>/dev/null || true
  wait "$counter"
  read -r printed busy <"$work/result"
  python3 -c "
p, b, c = $printed, max($busy, 1e-9), max($cpu, 1e-9)
print('$name', p, '%.3f' % b, '%.0f' % (p / b), '%.2f' % c, '%.0f' % (p / c))"
}

echo "# $count datagrams of '/synth/1/note ifs 60 0.5 \"on\"' per run, $rounds rounds, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/all"
for round in $(seq "$rounds"); do
  # Interleaved, each tool first in turn.
  if [ $((round % 2)) -eq 1 ]; then order="osctool oscdump"; else order="oscdump osctool"; fi
  for name in $order; do
    line="$(flood "$name")"
    echo "round $round: $line" | tee -a "$work/all"
  done
done

python3 - "$work/all" "$count" <<'EOF'
import statistics, sys
runs = {"osctool": [], "oscdump": []}
for line in open(sys.argv[1]):
    _, _, name, p, b, r, c, rc = line.split()
    runs[name].append((int(p), float(r), float(rc)))
sent = int(sys.argv[2])
med = {n: (statistics.median(x[1] for x in v), statistics.median(x[2] for x in v)) for n, v in runs.items()}
print()
print("| dump | printed per run (of %d sent) | printed / s while printing (median) | printed / s of processor time (median) |" % sent)
print("|---|---:|---:|---:|")
for n, label in (("osctool", "osctool dump"), ("oscdump", "oscdump (liblo 0.31)")):
    print("| %s | %s | %.0f | %.0f |" % (label, ", ".join(str(x[0]) for x in runs[n]), med[n][0], med[n][1]))
print()
print("ratio osctool / oscdump: %.2f while printing, %.2f per processor second"
      % (med["osctool"][0] / med["oscdump"][0], med["osctool"][1] / med["oscdump"][1]))
EOF

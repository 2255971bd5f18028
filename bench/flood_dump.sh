#!/usr/bin/env bash
# Flood benchmark of the dump (not a test; results in bench/FLOOD.md):
# floods the loopback with a bounded number of datagrams of one typical
# 3-argument message and counts what 'osctool dump' and liblo's 'oscdump'
# print, each on its own port, interleaved over a few rounds. Reports what
# was sent, printed and dropped, the lines printed per second and per second
# of the dump's processor time, and the ratios osctool / oscdump.
#
#   bench/flood_dump.sh [OSCTOOL] [DATAGRAMS] [ROUNDS] [RATE]
#
# OSCTOOL defaults to build-flood/tools/osctool/osctool, built here from the
# current tree in Release (FLOOD_BUILD names another build directory; it is
# brought up to date on every run, so a re-run measures the current code);
# an empty OSCTOOL ("") takes that default too. DATAGRAMS defaults to
# 1000000, ROUNDS to 3, RATE (datagrams per second) to 0: as fast as the
# sender can. The sender is bench/oscflood (built with it): one prebuilt
# datagram handed to the system in batches by sendmmsg, to 127.0.0.1 only,
# faster than either dump prints, so that the figures are the dumps'. Both
# dumps print to a pipe read by a counter. Needs liblo-tools and python3.
#
# Two figures for each dump: the lines printed per second while it was
# printing (its throughput while the flood outruns it), and the lines
# printed per second of processor time it used, user and system (its own
# cost, which other work on the machine disturbs less). Dropped: sent minus
# printed (the system drops what a full receive buffer cannot take; the
# system's count of those, RcvbufErrors of /proc/net/snmp, is shown beside
# it, for the whole machine).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tool="${1:-}"
count="${2:-1000000}"
rounds="${3:-3}"
rate="${4:-0}"

build="${FLOOD_BUILD:-$root/build-flood}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DOSC_BUILD_BENCH=ON -DOSC_BUILD_CONSOLE=OFF -DOSC_BUILD_TESTS=OFF >/dev/null
fi
targets=(oscflood)
[ -z "$tool" ] && targets+=(osctool)
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
[ -z "$tool" ] && tool="$build/tools/osctool/osctool"
flood_sender="$build/bench/oscflood"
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

# The processor time a process has used so far (user and system), in
# seconds; also readable while it is a zombie.
cpu_seconds() {
  python3 -c "
import os
f = open('/proc/$1/stat').read().rsplit(')', 1)[1].split()
print((int(f[11]) + int(f[12])) / os.sysconf('SC_CLK_TCK'))"
}

# The dump, its counter and the sender run before other work on the machine
# where the user may raise priorities (root), so that a busy machine
# disturbs the figures less (and the sender stays ahead of the dump).
favour=""
if [ "$(id -u)" -eq 0 ]; then favour="nice -n -10"; fi
# On two processors or more, the sender runs on the last one and the dump
# with its counter on the others: a favoured sender that shares the dump's
# processor starves it (the system queues the flood while the dump waits,
# and drops what its receive buffer cannot hold), which is the scheduler's
# doing, not the dump's.
on_dump_cpus=""
on_sender_cpu=""
cpus="$(nproc)"
if [ "$cpus" -ge 2 ] && command -v taskset >/dev/null; then
  on_dump_cpus="taskset -c 0-$((cpus - 2))"
  on_sender_cpu="taskset -c $((cpus - 1))"
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])'
}

# Waits (at most 10 s) until a UDP socket is bound to port $1.
wait_bound() {
  for _ in $(seq 200); do
    [ -n "$(ss -Hunl "sport = :$1")" ] && return 0
    sleep 0.05
  done
  echo "nothing listens on UDP port $1" >&2
  return 1
}

# The system's count of UDP datagrams refused by a full receive buffer.
refused_count() { awk '/^Udp: [0-9]/ {print $6}' /proc/net/snmp; }

# One flood to one dump: prints "NAME SENT PRINTED BUSY_SECONDS RATE
# CPU_SECONDS RATE_PER_CPU_SECOND SENDER_RATE REFUSED STATUS"; STATUS is "ok"
# or how the dump ended before it was stopped.
flood() {
  local name="$1" port dump counter status=ok
  rm -f "$work/err" "$work/result" "$work/pipe" "$work/sent"
  mkfifo "$work/pipe"
  $favour $on_dump_cpus python3 "$work/count.py" <"$work/pipe" >"$work/result" &
  counter=$!
  if [ "$name" = osctool ]; then
    $favour $on_dump_cpus "$tool" dump 0 >"$work/pipe" 2>"$work/err" &
    dump=$!
    for _ in $(seq 200); do grep -q 'listening' "$work/err" 2>/dev/null && break; sleep 0.05; done
    port="$(sed -n 's/^# listening on UDP port //p' "$work/err")"
  else
    port="$(free_port)"
    # Fully buffered into the pipe: oscdump at its fastest.
    $favour $on_dump_cpus oscdump "$port" >"$work/pipe" 2>"$work/err" &
    dump=$!
  fi
  pids+=("$dump" "$counter")
  wait_bound "$port"
  refused="$(refused_count)"
  $favour $on_sender_cpu "$flood_sender" --rate="$rate" --timeout=120 "$port" "$count" >"$work/sent"
  # Time for the dump to print what its socket still holds, then Ctrl-C:
  # both end their loop and flush what they buffered.
  sleep 2
  refused=$(($(refused_count) - refused))
  if [ -d "/proc/$dump" ] && [ "$(cut -d' ' -f3 "/proc/$dump/stat" 2>/dev/null)" != Z ]; then
    cpu="$(cpu_seconds "$dump")"
    kill -INT "$dump" 2>/dev/null || true
    wait "$dump" 2>/dev/null || true
  else
    cpu="$(cpu_seconds "$dump" 2>/dev/null || echo 0)"
    wait "$dump" 2>/dev/null && status="ended" || status="died($?)"
  fi
  wait "$counter"
  read -r printed busy <"$work/result"
  read -r _ sent _ _ _ _ _ _ _ sender_rate _ <"$work/sent"
  python3 -c "
p, b, c = $printed, max($busy, 1e-9), max($cpu, 1e-9)
print('$name', $sent, p, '%.3f' % b, '%.0f' % (p / b), '%.2f' % c, '%.0f' % (p / c), '${sender_rate#(}', $refused, '$status')"
}

echo "# $count datagrams of '/synth/1/note ifs 60 0.5 \"on\"' per run (oscflood, rate $rate, 0: as fast as it can), $rounds rounds, $cpus cores${on_sender_cpu:+ (sender on its own)}${favour:+, at nice -10}, load $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/all"
for round in $(seq "$rounds"); do
  # Interleaved, each tool first in turn.
  if [ $((round % 2)) -eq 1 ]; then order="osctool oscdump"; else order="oscdump osctool"; fi
  for name in $order; do
    line="$(flood "$name")"
    echo "round $round: $line" | tee -a "$work/all"
  done
done

python3 - "$work/all" <<'EOF'
import statistics, sys
runs = {"osctool": [], "oscdump": []}
for line in open(sys.argv[1]):
    _, _, name, sent, p, b, r, c, rc, sr, refused, status = line.split()
    runs[name].append(dict(sent=int(sent), printed=int(p), rate=float(r), cpu_rate=float(rc), sender=float(sr),
                           refused=int(refused), status=status))
med = {n: (statistics.median(x["rate"] for x in v), statistics.median(x["cpu_rate"] for x in v))
       for n, v in runs.items()}
print()
print("| dump | sent per run | printed per run | dropped per run (sent - printed) "
      "| refused by a full receive buffer (whole machine) | printed / s while printing (median) "
      "| printed / s of processor time (median) |")
print("|---|---:|---:|---:|---:|---:|---:|")
for n, label in (("osctool", "osctool dump"), ("oscdump", "oscdump (liblo 0.31, output fully buffered)")):
    v = runs[n]
    crashed = [x["status"] for x in v if x["status"] != "ok"]
    if crashed:
        label += " (ended by itself: %s)" % ", ".join(crashed)
    print("| %s | %s | %s | %s | %s | %.0f | %.0f |" % (
        label, ", ".join(str(x["sent"]) for x in v), ", ".join(str(x["printed"]) for x in v),
        ", ".join(str(x["sent"] - x["printed"]) for x in v), ", ".join(str(x["refused"]) for x in v),
        med[n][0], med[n][1]))
print()
print("sender: %.0f datagrams / s (median of all runs)"
      % statistics.median(x["sender"] for v in runs.values() for x in v))
ratio = (med["osctool"][0] / med["oscdump"][0], med["osctool"][1] / med["oscdump"][1])
print("ratio osctool / oscdump: %.2f while printing, %.2f per processor second (target: at least 3 on both: %s)"
      % (ratio[0], ratio[1], "met" if min(ratio) >= 3 else "NOT met"))
EOF

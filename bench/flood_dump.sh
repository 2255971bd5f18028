#!/usr/bin/env bash
# Flood benchmark of the dump (not a test; results in bench/FLOOD.md):
# floods the loopback with a bounded number of copies of one typical
# 3-argument message and counts what 'osctool dump' and liblo's 'oscdump'
# print, each on its own port, interleaved over a few rounds.
#
# Each run prints its figures and writes them into bench/FLOOD.md
# (FLOOD_RESULTS names another file): it replaces the first section of its
# kind there (UDP, --tcp or --variants: the kind of a section is that of the
# first 'bench/flood_dump.sh' command quoted in it, as each run quotes its
# own) and keeps every other section, the earlier runs with the notes
# written on them; with none of its kind yet, its section goes first.
#
#   bench/flood_dump.sh [OSCTOOL] [DATAGRAMS] [ROUNDS] [RATE]
#   bench/flood_dump.sh --tcp [--clients=N] [OSCTOOL] [MESSAGES] [ROUNDS] [RATE]
#   bench/flood_dump.sh --variants [OSCTOOL] [DATAGRAMS] [ROUNDS] [RATE]
#
# --variants: osctool dump against itself over UDP instead of oscdump: the
# printing dump, 'dump -q --stats' (statistics only; its datagrams are the
# count of its summary line) and the printing dump that also forwards every
# datagram (--forward to a UDP socket on 127.0.0.1 that nobody reads, which
# drops them). Reports datagrams per processor second of each, the ratio
# of -q to the printing dump, and the processor time per datagram that
# forwarding adds.
#
# UDP (the default): reports what was sent, printed and dropped, the lines
# printed per second and per second of the dump's processor time, and the
# ratios osctool / oscdump.
#
# TCP (--tcp): both dumps listen on TCP (osc.tcp://:PORT, size framing), and
# N clients (default 10) connect at once, each sending its share of MESSAGES
# as fast as TCP takes them, in large writes. Nothing is dropped, so the
# figure is the time from the first byte sent to the last line printed:
# lines per second over that time, and per second of the dump's processor
# time. Each client sends its own note (60 + its index), and the counter
# checks that every client's messages were all printed, and how evenly the
# dump took the clients (the share of the lines printed before the first
# client was done: near 100% when it reads them all in turn, 1/N when it
# reads one after the other).
#
# OSCTOOL defaults to build-flood/tools/osctool/osctool, built here from the
# current tree in Release (FLOOD_BUILD names another build directory; it is
# brought up to date on every run, so a re-run measures the current code);
# an empty OSCTOOL ("") takes that default too. DATAGRAMS (MESSAGES)
# defaults to 1000000, ROUNDS to 3, RATE (messages per second, all clients
# together) to 0: as fast as the sender can. The sender is bench/oscflood
# (built with it), to 127.0.0.1 only: over UDP one prebuilt datagram handed
# to the system in batches by sendmmsg, faster than either dump prints, so
# that the figures are the dumps'; over TCP a thread per connection, 1024
# framed messages a write. Both dumps print to a pipe read by a counter.
# Needs liblo-tools and python3.
#
# UDP: two figures for each dump: the lines printed per second while it was
# printing (its throughput while the flood outruns it), and the lines
# printed per second of processor time it used, user and system (its own
# cost, which other work on the machine disturbs less). Dropped: sent minus
# printed (the system drops what a full receive buffer cannot take; the
# system's count of those, RcvbufErrors of /proc/net/snmp, is shown beside
# it, for the whole machine).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
results="${FLOOD_RESULTS:-$root/bench/FLOOD.md}"
# The command line as the results quote it.
invocation="${FLOOD_BUILD:+FLOOD_BUILD=$FLOOD_BUILD }bench/flood_dump.sh"
for arg in "$@"; do invocation+=" $(printf '%q' "$arg")"; done
transport=udp
clients=10
while [ $# -gt 0 ]; do
  case "$1" in
    --tcp) transport=tcp ;;
    --variants) transport=variants ;;
    --clients=*) clients="${1#--clients=}" ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
tool="${1:-}"
tool_given=""
[ -n "$tool" ] && tool_given=yes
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
  if [ "$name" != oscdump ]; then
    local args=(dump 0)
    [ "$name" = osctool-q ] && args=(dump -q --stats=1000 0)
    [ "$name" = osctool-forward ] && args=(dump --forward "osc.udp://127.0.0.1:$sink_port/" 0)
    [ "$name" = osctool-w ] && rm -f "$work/capture.pcap" && args=(dump -w "$work/capture.pcap" 0)
    $favour $on_dump_cpus "$tool" "${args[@]}" >"$work/pipe" 2>"$work/err" &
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
  # -q prints nothing: what it received is in its summary.
  if [ "$name" = osctool-q ]; then
    printed="$(sed -n 's/^# total: \([0-9]*\) datagrams.*/\1/p' "$work/err")"
    busy=0
  fi
  read -r _ sent _ _ _ _ _ _ _ sender_rate _ <"$work/sent"
  python3 -c "
p, b, c = $printed, max($busy, 1e-9), max($cpu, 1e-9)
print('$name', $sent, p, '%.3f' % b, '%.0f' % (p / b), '%.2f' % c, '%.0f' % (p / c), '${sender_rate#(}', $refused, '$status')"
}

# --- The results file ----------------------------------------------------------

# The load average when the runs begin (after the build), as the results quote it.
load="$(cut -d' ' -f1-3 /proc/loadavg)"

# What was measured: the build's type and tree, or the osctool given.
describe_build() {
  local commit type
  commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "an unknown commit")"
  if [ -n "$(git --no-optional-locks -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    commit="the working tree over $commit"
  fi
  if [ -n "$tool_given" ]; then
    echo "osctool $tool, bench/oscflood built from $commit"
  else
    type="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
    echo "${type:-no build type}, built from $commit"
  fi
}

# Writes the section of this run's kind ($transport) into $results: its
# heading, how it was measured, and the table and findings in $work/summary.
write_results() {
  "$python" - "$results" "$transport" "$work/summary" "$invocation" "$(describe_build)" "$(date -u +%Y-%m-%d)" \
    "$cpus" "${on_sender_cpu:+yes}" "${favour:+yes}" "$load" "$count" "$rounds" "$rate" "$clients" <<'EOF'
import os, re, sys, textwrap
(path, kind, summary, invocation, build, date, cpus, sender_apart, favoured, load, count, rounds, rate,
 clients) = sys.argv[1:]
placement = ""
if sender_apart:
    placement = "; the sender runs on one processor, the dump and its counter on the others"
if favoured:
    placement += ", all at nice -10"
pace = "as fast as it can" if float(rate) == 0 else "at most %s a second in all" % rate
count_text = "{:,}".format(int(count))
rounds = "1 round" if rounds == "1" else rounds + " rounds"
titles = {
    "udp": "osctool dump against oscdump under a UDP flood from oscflood",
    "tcp": "TCP: %s clients at once, osctool dump osc.tcp:// against oscdump" % clients,
    "variants": "osctool dump printing, -q --stats, --forward and -w under the same flood",
}
methods = {
    "udp": (
        "Each run floods one dump on its own loopback port with %s datagrams of `/synth/1/note ifs 60 0.5 \"on\"` "
        "(36 bytes) from `bench/oscflood` (one datagram written by TOSCWriter, handed to the system in batches by "
        "sendmmsg, %s). The dump prints to a pipe read by a line counter; %s, the dumps interleaved, each "
        "first in turn. \"While printing\" is lines over the time from the first output read to the last (pauses "
        "over 0.2 s left out); \"per processor second\" is lines over the dump's user and system time. Dropped is "
        "sent minus printed; refused is the system's count of datagrams refused by a full receive buffer "
        "(RcvbufErrors, for the whole machine)." % (count_text, pace, rounds)),
    "tcp": (
        "Each run starts one dump on its own loopback TCP port (`osctool dump osc.tcp://:0`, `oscdump "
        "osc.tcp://:PORT`, both size framing) and `bench/oscflood --tcp --clients=%s`: %s connections, all made "
        "before the first byte, each sending its share of %s messages of `/synth/1/note ifs N 0.5 \"on\"` (N = 60 + "
        "the client's index) from its own thread, 1024 framed messages a write, %s. The dump prints to a pipe read "
        "by a counter; %s, the dumps interleaved, each first in turn. Nothing is lost over TCP, so the figure "
        "is the time from the first byte sent to the last line printed, and the lines per second of the dump's "
        "processor time. The counter checks every client's lines by their note, and the share of the lines printed "
        "before the first client was done." % (clients, clients, count_text, pace, rounds)),
    "variants": (
        "Each run floods one dump on its own loopback port with %s datagrams of `/synth/1/note ifs 60 0.5 \"on\"` "
        "from `bench/oscflood` (%s); four variants, %s, interleaved, each first in turn: `osctool dump 0` "
        "printing to the line counter, `osctool dump -q --stats=1000 0` (its datagrams read from its \"# total:\" "
        "line), `osctool dump --forward osc.udp://127.0.0.1:SINK/ 0` printing too, its target a bound socket that "
        "nobody reads, and `osctool dump -w FILE 0`, printing and capturing." % (count_text, pace, rounds)),
}
measured = "Measured by `%s` (%s; %s; %s cores%s; load average %s at the start). %s" % (
    invocation, build, date, cpus, placement, load, methods[kind])
measured = textwrap.fill(measured, width=110, break_long_words=False, break_on_hyphens=False)
section = "### %s\n\n%s\n\n%s\n" % (titles[kind], measured, open(summary).read().strip())

def kind_of(text):
    """The kind of the first bench/flood_dump.sh command quoted in text."""
    for span in re.findall(r"`([^`]*)`", text):
        if "flood_dump.sh" in span:
            words = span.split()
            return "tcp" if "--tcp" in words else "variants" if "--variants" in words else "udp"
    return None

try:
    text = open(path).read()
except FileNotFoundError:
    text = ""
sections = [s.rstrip("\n") + "\n" for s in re.split(r"(?m)^(?=### )", text)[1:]]
for i, old in enumerate(sections):
    if kind_of(old) == kind:
        sections[i] = section
        break
else:
    sections.insert(0, section)
preamble = (
    "# Flood results of the dump\n\n"
    "Written by `bench/flood_dump.sh`: each run replaces the first section of its kind (the UDP flood against\n"
    "oscdump, `--tcp` or `--variants`, told by the first `bench/flood_dump.sh` command quoted in the section)\n"
    "and keeps the others, earlier runs with the notes written on them. The codec's table, which\n"
    "`scripts/bench.sh` rewrites, is in RESULTS.md.\n")
with open(path + ".new", "w") as out:
    out.write("\n".join([preamble] + sections))
os.replace(path + ".new", path)
EOF
  echo "Results written to ${results#"$root/"}"
}

# --- TCP ---------------------------------------------------------------------

# The interpreter itself, not a wrapper that finds it on every start (pyenv's
# shims take most of a second).
python="$(python3 -c 'import sys; print(sys.executable)')"

# Reads the dump's output to its end, keeping it, and prints "LINES END
# FIRST_DONE COUNTS": END is the time (monotonic, s) of the last read before
# the dump was told to stop (the time written in the file $2): when it had
# printed its last line, as a dump that buffers its output writes its last
# part only as it ends; FIRST_DONE is the share of the lines printed before
# the first of the $1 clients was done (its last line); COUNTS the lines of
# each client, by its note 60 + index, comma-separated.
cat >"$work/count_tcp.py" <<'EOF'
import sys, time
read = sys.stdin.buffer.raw.read
clients, stop_file = int(sys.argv[1]), sys.argv[2]
chunks, times = [], []
while True:
    chunk = read(1 << 20)
    if not chunk:
        break
    times.append(time.monotonic())
    chunks.append(chunk)
try:
    stop = float(open(stop_file).read())
except (OSError, ValueError):
    stop = float("inf")
before = [t for t in times if t <= stop]
end = before[-1] if before else (times[-1] if times else 0.0)
data = b"".join(chunks)
lines = data.count(b"\n")
counts, first_done = [], lines
for i in range(clients):
    token = b" ifs %d " % (60 + i)
    counts.append(data.count(token))
    last = data.rfind(token)
    first_done = min(first_done, data.count(b"\n", 0, last) + 1 if last >= 0 else 0)
print(lines, "%.6f" % end, "%.4f" % (first_done / max(lines, 1)), ",".join(map(str, counts)))
EOF

free_tcp_port() {
  "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits (at most 10 s) until a TCP socket listens on port $1.
wait_listening() {
  for _ in $(seq 200); do
    [ -n "$(ss -Htnl "sport = :$1")" ] && return 0
    sleep 0.05
  done
  echo "nothing listens on TCP port $1" >&2
  return 1
}

# The processor time of process $1 in clock ticks (0 once it has gone).
cpu_ticks() { awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# Waits (at most 120 s) until process $1 is idle: at most one clock tick of
# processor time in half a second (oscdump's idle loop takes about two a
# second; a dump at work, fifty).
wait_idle() {
  local before after
  before="$(cpu_ticks "$1")"
  for _ in $(seq 240); do
    sleep 0.5
    after="$(cpu_ticks "$1")"
    [ $((after - before)) -le 1 ] && return 0
    before="$after"
  done
  echo "the dump was still busy after 120 s" >&2
}

# One flood of $clients connections to one dump: prints "NAME SENT PRINTED
# SECONDS RATE CPU_SECONDS RATE_PER_CPU_SECOND FIRST_DONE COUNTS
# SENDER_SECONDS STATUS"; SECONDS runs from the first byte sent to the last
# line printed; STATUS is "ok" or what went wrong.
flood_tcp() {
  local name="$1" port dump counter status=ok sent start sender_seconds
  rm -f "$work/err" "$work/result" "$work/pipe" "$work/sent" "$work/stop"
  mkfifo "$work/pipe"
  $favour $on_dump_cpus "$python" "$work/count_tcp.py" "$clients" "$work/stop" <"$work/pipe" >"$work/result" &
  counter=$!
  if [ "$name" = osctool ]; then
    $favour $on_dump_cpus "$tool" dump osc.tcp://:0 >"$work/pipe" 2>"$work/err" &
    dump=$!
    for _ in $(seq 200); do grep -q 'listening' "$work/err" 2>/dev/null && break; sleep 0.05; done
    port="$(sed -n 's/^# listening on TCP port //p' "$work/err")"
  else
    port="$(free_tcp_port)"
    # Fully buffered into the pipe: oscdump at its fastest.
    $favour $on_dump_cpus oscdump "osc.tcp://:$port" >"$work/pipe" 2>"$work/err" &
    dump=$!
  fi
  pids+=("$dump" "$counter")
  wait_listening "$port"
  $favour $on_sender_cpu "$flood_sender" --tcp --clients="$clients" --rate="$rate" --timeout=120 "$port" "$count" \
    >"$work/sent" || status="sender($?)"
  # The sender is done when the system has taken its last byte; the dump is
  # done when it goes idle. Then Ctrl-C: both end their loop and flush what
  # they buffered.
  wait_idle "$dump"
  "$python" -c 'import time; print(time.monotonic())' >"$work/stop"
  if [ -d "/proc/$dump" ] && [ "$(cut -d' ' -f3 "/proc/$dump/stat" 2>/dev/null)" != Z ]; then
    cpu="$(cpu_ticks "$dump")"
    kill -INT "$dump" 2>/dev/null || true
    wait "$dump" 2>/dev/null || true
  else
    cpu="$(cpu_ticks "$dump")"
    wait "$dump" 2>/dev/null && status="ended" || status="died($?)"
  fi
  cpu="$((cpu * 100 / $(getconf CLK_TCK)))e-2"
  wait "$counter"
  read -r printed end first_done counts <"$work/result"
  sent="$(sed -n 's/^sent \([0-9]*\) messages .*/\1/p' "$work/sent")"
  start="$(sed -n 's/.* from \([0-9.]*\): .*/\1/p' "$work/sent")"
  sender_seconds="$(sed -n 's/.* connections in \([0-9.]*\) s .*/\1/p' "$work/sent")"
  "$python" -c "
p, s, c = $printed, max($end - ${start:-0}, 1e-9), max($cpu, 1e-9)
print('$name', ${sent:-0}, p, '%.3f' % s, '%.0f' % (p / s), '%.2f' % c, '%.0f' % (p / c), '$first_done', '$counts',
      '${sender_seconds:-0}', '$status')"
}

if [ "$transport" = tcp ]; then
  echo "# $count messages of '/synth/1/note ifs 60..$((60 + clients - 1)) 0.5 \"on\"' per run over TCP (size framing) from $clients clients at once (oscflood, rate $rate, 0: as fast as it can), $rounds rounds, $cpus cores${on_sender_cpu:+ (sender on its own)}${favour:+, at nice -10}, load $load"
  : >"$work/all"
  for round in $(seq "$rounds"); do
    # Interleaved, each tool first in turn.
    if [ $((round % 2)) -eq 1 ]; then order="osctool oscdump"; else order="oscdump osctool"; fi
    for name in $order; do
      line="$(flood_tcp "$name")"
      echo "round $round: $line" | tee -a "$work/all"
    done
  done

  "$python" - "$work/all" "$clients" >"$work/summary" <<'EOF'
import statistics, sys
clients = int(sys.argv[2])
runs = {"osctool": [], "oscdump": []}
for line in open(sys.argv[1]):
    _, _, name, sent, p, s, r, c, rc, first_done, counts, sender, status = line.split()
    counts = [int(x) for x in counts.split(",")]
    runs[name].append(dict(sent=int(sent), printed=int(p), seconds=float(s), rate=float(r), cpu=float(c),
                           cpu_rate=float(rc), first_done=float(first_done), counts=counts,
                           sender=float(sender), status=status))
med = {n: (statistics.median(x["rate"] for x in v), statistics.median(x["cpu_rate"] for x in v))
       for n, v in runs.items()}
print()
print("| dump | sent per run | printed per run | every client whole | s from first byte to last line "
      "| printed / s (median) | processor s per run | printed / s of processor time (median) "
      "| lines printed before the first client was done |")
print("|---|---:|---:|---|---:|---:|---:|---:|---:|")
for n, label in (("osctool", "osctool dump"), ("oscdump", "oscdump (liblo 0.31, output fully buffered)")):
    v = runs[n]
    bad = [x["status"] for x in v if x["status"] != "ok"]
    if bad:
        label += " (%s)" % ", ".join(bad)
    whole = ["yes" if len(x["counts"]) == clients and len(set(x["counts"])) == 1
             and sum(x["counts"]) == x["sent"] else "no (" + "/".join(map(str, x["counts"])) + ")" for x in v]
    print("| %s | %s | %s | %s | %s | %.0f | %s | %.0f | %s |" % (
        label, ", ".join(str(x["sent"]) for x in v), ", ".join(str(x["printed"]) for x in v), ", ".join(whole),
        ", ".join("%.3f" % x["seconds"] for x in v), med[n][0], ", ".join("%.2f" % x["cpu"] for x in v),
        med[n][1], ", ".join("%.0f%%" % (100 * x["first_done"]) for x in v)))
print()
print("- sender: all written in a median %.3f s after the first byte"
      % statistics.median(x["sender"] for v in runs.values() for x in v))
ratio = (med["osctool"][0] / med["oscdump"][0], med["osctool"][1] / med["oscdump"][1])
print("- ratio osctool / oscdump: %.2f printed per second, %.2f per processor second (target: at least 2 printed "
      "per second: %s)" % (ratio[0], ratio[1], "met" if ratio[0] >= 2 else "NOT met"))
EOF
  cat "$work/summary"
  write_results
  exit 0
fi

# --- osctool's variants over UDP --------------------------------------------

if [ "$transport" = variants ]; then
  # The forward target: a bound socket that nobody reads.
  python3 -c 'import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True); time.sleep(86400)' >"$work/sink" &
  pids+=("$!")
  for _ in $(seq 100); do [ -s "$work/sink" ] && break; sleep 0.05; done
  sink_port="$(cat "$work/sink")"
  echo "# $count datagrams of '/synth/1/note ifs 60 0.5 \"on\"' per run (oscflood, rate $rate, 0: as fast as it can), $rounds rounds, $cpus cores${on_sender_cpu:+ (sender on its own)}${favour:+, at nice -10}, load $load"
  : >"$work/all"
  variants=(osctool osctool-q osctool-forward osctool-w)
  for round in $(seq "$rounds"); do
    # Interleaved, each first in turn.
    shift_by=$(((round - 1) % ${#variants[@]}))
    order=("${variants[@]:$shift_by}" "${variants[@]:0:$shift_by}")
    for name in "${order[@]}"; do
      line="$(flood "$name")"
      echo "round $round: $line" | tee -a "$work/all"
    done
  done
  python3 - "$work/all" >"$work/summary" <<'EOF'
import statistics, sys
runs = {"osctool": [], "osctool-q": [], "osctool-forward": [], "osctool-w": []}
for line in open(sys.argv[1]):
    _, _, name, sent, p, b, r, c, rc, sr, refused, status = line.split()
    runs[name].append(dict(sent=int(sent), received=int(p), cpu=float(c), cpu_rate=float(rc), status=status))
med = {n: statistics.median(x["cpu_rate"] for x in v) for n, v in runs.items()}
labels = {"osctool": "osctool dump (printing)", "osctool-q": "osctool dump -q --stats",
          "osctool-forward": "osctool dump --forward osc.udp:// (printing)",
          "osctool-w": "osctool dump -w FILE (printing and capturing)"}
print()
print("| dump | sent per run | received per run | processor s per run | received / s of processor time (median) |")
print("|---|---:|---:|---:|---:|")
for n, v in runs.items():
    bad = [x["status"] for x in v if x["status"] != "ok"]
    print("| %s%s | %s | %s | %s | %.0f |" % (labels[n], " (%s)" % ", ".join(bad) if bad else "",
          ", ".join(str(x["sent"]) for x in v), ", ".join(str(x["received"]) for x in v),
          ", ".join("%.2f" % x["cpu"] for x in v), med[n]))
print()
quiet = med["osctool-q"] / med["osctool"]
added = med["osctool"] / med["osctool-forward"] - 1
print("- -q --stats / printing: %.2f datagrams per processor second (target: at least 2: %s)"
      % (quiet, "met" if quiet >= 2 else "NOT met"))
print("- forwarding adds %.0f%% processor time per datagram (target: at most 20%%: %s)"
      % (100 * added, "met" if added <= 0.2 else "NOT met"))
lost = {n: statistics.median(x["sent"] - x["received"] for x in runs[n]) for n in ("osctool", "osctool-w")}
print("- lost per run (median): printing %d, printing and capturing with -w %d (target: no more with -w: %s)"
      % (lost["osctool"], lost["osctool-w"], "met" if lost["osctool-w"] <= lost["osctool"] else "NOT met"))
EOF
  cat "$work/summary"
  write_results
  exit 0
fi

# --- UDP ---------------------------------------------------------------------

echo "# $count datagrams of '/synth/1/note ifs 60 0.5 \"on\"' per run (oscflood, rate $rate, 0: as fast as it can), $rounds rounds, $cpus cores${on_sender_cpu:+ (sender on its own)}${favour:+, at nice -10}, load $load"
: >"$work/all"
for round in $(seq "$rounds"); do
  # Interleaved, each tool first in turn.
  if [ $((round % 2)) -eq 1 ]; then order="osctool oscdump"; else order="oscdump osctool"; fi
  for name in $order; do
    line="$(flood "$name")"
    echo "round $round: $line" | tee -a "$work/all"
  done
done

python3 - "$work/all" >"$work/summary" <<'EOF'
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
print("- sender: %.0f datagrams / s (median of all runs)"
      % statistics.median(x["sender"] for v in runs.values() for x in v))
ratio = (med["osctool"][0] / med["oscdump"][0], med["osctool"][1] / med["oscdump"][1])
print("- ratio osctool / oscdump: %.2f while printing, %.2f per processor second (target: at least 3 on both: %s)"
      % (ratio[0], ratio[1], "met" if min(ratio) >= 3 else "NOT met"))
EOF
cat "$work/summary"
write_results

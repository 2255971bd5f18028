#!/usr/bin/env bash
# Writes the seed corpus of fuzz_capture into fuzz/corpus/fuzz_capture/:
# small captures made by real programs, loopback only. (The other targets'
# seeds are written by make_corpus.py; these need the programs running.)
#
#   * 'osctool dump -w' (raw IP): UDP over IPv4 and IPv6, TCP in size and
#     SLIP framing, over IPv4 and IPv6.
#   * tcpdump on the loopback interface while osctool sends to 127.0.0.1
#     (as root): Ethernet frames of UDP and of a TCP connection with its
#     handshake; -i any gives Linux cooked frames (SLL2, and SLL with -y).
#   * editcap -F pcapng: the same as pcapng.
#   * The dump's IPv4 and IPv6 packets behind the other link headers the
#     reader takes (Ethernet with 802.1Q and 802.1ad tags, NULL, LOOP, IPv4
#     and IPv6 link types), an IPv6 packet with hop-by-hop and destination
#     options headers, an IPv4 header with options and a fragment: written
#     by the Python below.
#
#   fuzz/make_capture_corpus.sh [OSCTOOL]   (default: build/tools/osctool/osctool)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
osctool="${1:-$root/build/tools/osctool/osctool}"
out="$root/fuzz/corpus/fuzz_capture"
[ -x "$osctool" ] || { echo "make_capture_corpus.sh: build osctool first ($osctool)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "make_capture_corpus.sh: tcpdump captures on lo only as root" >&2; exit 1; }
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

# Starts 'osctool dump -q -w FILE ARGS...'; once it listens, its port is in
# $port and its process in $pid.
start_dump() {
  local file=$1
  shift
  "$osctool" dump -q -w "$file" "$@" >/dev/null 2>"$work/dump.err" &
  pid=$!
  for _ in $(seq 100); do
    if grep -q "listening" "$work/dump.err"; then
      port=$(grep -o 'port [0-9]*' "$work/dump.err" | head -n 1 | cut -d' ' -f2)
      return
    fi
    sleep 0.05
  done
  echo "make_capture_corpus.sh: the dump did not start" >&2
  exit 1
}

# Starts tcpdump -i INTERFACE [OPTIONS] -w FILE FILTER; its process in $pid
# once it listens.
start_tcpdump() {
  local file=$1 filter=$2
  shift 2
  tcpdump -i "$@" --immediate-mode -U -w "$file" "$filter" >/dev/null 2>"$work/tcpdump.err" &
  pid=$!
  for _ in $(seq 100); do
    grep -q "listening on" "$work/tcpdump.err" && return
    sleep 0.05
  done
  echo "make_capture_corpus.sh: tcpdump did not start" >&2
  exit 1
}

stop() {
  sleep 0.2
  kill -INT "$1"
  wait "$1" || true
}

# UDP, IPv4 and IPv6.
for family in 4 6; do
  host=127.0.0.1
  [ "$family" = 6 ] && host=::1
  start_dump "$out/dump_udp$family.pcap" -$family 0
  "$osctool" send "$host" "$port" /a/b i 1
  "$osctool" send "$host" "$port" /b/one i 2 /b/two s x
  "$osctool" send --raw '' "$host" "$port"
  stop "$pid"
done

# TCP: size and SLIP framing on two connections, IPv4; size over IPv6.
start_dump "$out/dump_tcp_both.pcap" --framing auto osc.tcp://:0
"$osctool" send --tcp 127.0.0.1 "$port" /t/size i 1 /t/two f 0.5
"$osctool" send --framing slip --tcp 127.0.0.1 "$port" /t/slip b 0xc0dbdcdd
stop "$pid"
start_dump "$out/dump_tcp6.pcap" -6 osc.tcp://:0
"$osctool" send --tcp ::1 "$port" /t/six s "over IPv6"
stop "$pid"

# tcpdump on lo: Ethernet; on any: SLL2 and SLL. A dump listens on the port,
# so that no ICMP answer comes (the filter would keep it out anyway).
start_dump "$work/udp.pcap" -4 0
dump=$pid
for link in "eth lo" "sll2 any" "sll any -y LINUX_SLL"; do
  read -r name interface options <<<"$link"
  # shellcheck disable=SC2086 # the options are split on purpose
  start_tcpdump "$out/tcpdump_udp_$name.pcap" "udp port $port" "$interface" $options
  "$osctool" send 127.0.0.1 "$port" /tcpdump/one i 1
  "$osctool" send 127.0.0.1 "$port" /tcpdump/two s hello
  stop "$pid"
done
stop "$dump"
start_dump "$work/tcp.pcap" osc.tcp://:0
dump=$pid
start_tcpdump "$out/tcpdump_tcp_eth.pcap" "tcp port $port" lo
"$osctool" send --tcp 127.0.0.1 "$port" /tcpdump/tcp i 3 /tcpdump/again i 4
stop "$pid"
stop "$dump"

# pcapng.
editcap -F pcapng "$out/dump_udp4.pcap" "$out/pcapng_udp4.pcapng"
editcap -F pcapng "$out/dump_tcp_both.pcap" "$out/pcapng_tcp_both.pcapng"
editcap -F pcapng "$out/tcpdump_udp_eth.pcap" "$out/pcapng_tcpdump_eth.pcapng"

# The other link headers, extension headers and fragments.
python3 - "$out" <<'EOF'
import os
import struct
import sys

out = sys.argv[1]


def records(path):
    """The (seconds, microseconds, bytes) of each record of a pcap file."""
    data = open(path, "rb").read()
    at = 24
    while at + 16 <= len(data):
        seconds, micros, captured, _ = struct.unpack_from("<IIII", data, at)
        yield seconds, micros, data[at + 16:at + 16 + captured]
        at += 16 + captured


def write(name, link_type, frames):
    with open(os.path.join(out, name), "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, link_type))
        for seconds, micros, frame in frames:
            f.write(struct.pack("<IIII", seconds, micros, len(frame), len(frame)) + frame)


four = list(records(os.path.join(out, "dump_udp4.pcap")))
six = list(records(os.path.join(out, "dump_udp6.pcap")))
tcp = list(records(os.path.join(out, "dump_tcp_both.pcap")))


def behind(header, frames):
    return [(s, m, header(p) + p) for s, m, p in frames]


def ether(packet):
    return b"\0" * 12 + (b"\x86\xdd" if packet[0] >> 4 == 6 else b"\x08\x00")


write("link_vlan.pcap", 1, behind(lambda p: b"\0" * 12 + b"\x81\x00\x00\x05" + ether(p)[12:], four + six))
write("link_qinq.pcap", 1, behind(lambda p: b"\0" * 12 + b"\x88\xa8\x00\x07\x81\x00\x00\x05" + ether(p)[12:], tcp))
write("link_null.pcap", 0, behind(lambda p: struct.pack("<I", 30 if p[0] >> 4 == 6 else 2), four + six))
write("link_loop.pcap", 108, behind(lambda p: struct.pack(">I", 24 if p[0] >> 4 == 6 else 2), four + six))
write("link_ipv4.pcap", 228, four)
write("link_ipv6.pcap", 229, six)


def with_options(packet):
    """An IPv6 packet with a hop-by-hop and a destination options header
    (each 8 bytes: next header, length 0, a PadN option) before its UDP."""
    payload = packet[40:]
    hop = bytes([60, 0, 1, 4, 0, 0, 0, 0])
    dest = bytes([packet[6], 0, 1, 4, 0, 0, 0, 0])
    header = packet[:4] + struct.pack(">H", len(payload) + 16) + bytes([0]) + packet[7:40]
    return header + hop + dest + payload


def ip_options(packet):
    """An IPv4 header of 24 bytes (one word of options: no-operation and end)."""
    header = bytes([0x46]) + packet[1:2] + struct.pack(">H", len(packet) + 4) + packet[4:20]
    return header + b"\x01\x01\x01\x00" + packet[20:]


def fragment(packet):
    """The first fragment: more fragments set."""
    return packet[:6] + bytes([packet[6] | 0x20]) + packet[7:]


write("ipv6_extension_headers.pcap", 101, [(s, m, with_options(p)) for s, m, p in six])
write("ipv4_options_fragment.pcap", 101,
      [(s, m, ip_options(p)) for s, m, p in four[:2]] + [(s, m, fragment(p)) for s, m, p in four[2:]])
EOF

ls -l "$out"

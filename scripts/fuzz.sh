#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build-fuzz and runs each one for the given number of seconds
# (default 60) on a copy of its seed corpus in fuzz/corpus/<target>/.
# Exits non-zero on any finding (crash, sanitizer report, leak, time-out of a
# single input, memory limit); the input that caused it is kept in
# build-fuzz/findings/<target>/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
"$root/scripts/deps.sh"

build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DOSC_BUILD_FUZZ=ON \
  -DOSC_BUILD_CONSOLE=OFF -DOSC_BUILD_TESTS=OFF -DOSC_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_datagram fuzz_match fuzz_liblo fuzz_views \
  fuzz_stream_size fuzz_stream_slip fuzz_capture fuzz_syntax fuzz_websocket

# Longest input per target: the receiver takes datagrams of up to 8192 bytes
# (fuzz_datagram, fuzz_views); the matcher's reference check uses at most
# 64 + 64 code units; a recipe of fuzz_liblo draws its largest message from
# about 2,000 bytes; a stream of the stream targets holds several packets up
# to their limit of 512 bytes; a capture of fuzz_capture holds a few dozen
# frames and TCP packets up to its limit of 512 bytes (its seeds are below
# 1 KB); fuzz_syntax reads lines of text, a few dozen to a few hundred
# bytes each, several to an input; fuzz_websocket an opening request of a
# few hundred bytes, or one up past the parser's 8 KiB limit.
declare -A max_len=([fuzz_datagram]=8192 [fuzz_match]=512 [fuzz_liblo]=2048 [fuzz_views]=8192
  [fuzz_stream_size]=4096 [fuzz_stream_slip]=4096 [fuzz_capture]=8192
  [fuzz_syntax]=4096 [fuzz_websocket]=10000)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"

passed=0
failed=0
for target in fuzz_datagram fuzz_match fuzz_liblo fuzz_views fuzz_stream_size fuzz_stream_slip fuzz_capture fuzz_syntax \
    fuzz_websocket; do
  corpus="$work/$target"
  artifacts="$work/$target-findings"
  mkdir -p "$corpus" "$artifacts"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  echo "== $target: ${seconds} s"
  if "$build/fuzz/$target" "$corpus" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${max_len[$target]}" -artifact_prefix="$artifacts/" \
      -print_final_stats=1 >"$work/$target.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "!! $target found a problem:"
    tail -n 60 "$work/$target.log"
    mkdir -p "$build/findings/$target"
    cp "$artifacts/"* "$build/findings/$target/" 2>/dev/null || true
    echo "!! inputs kept in $build/findings/$target/"
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+ *DONE' "$work/$target.log" || true
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

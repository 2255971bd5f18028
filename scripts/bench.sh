#!/usr/bin/env bash
# Builds the benchmark program in Release and runs it: our OSC codec next to
# liblo and oscpack, then the table of ratios, which is also written to
# bench/RESULTS.md. Extra arguments go to the program (Google Benchmark's
# options, e.g. --benchmark_filter=encode).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"

build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DOSC_BUILD_BENCH=ON -DOSC_BUILD_CONSOLE=OFF -DOSC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target oscbench

table="$(mktemp)"
trap 'rm -f "$table"' EXIT
# Other work on the machine shows in every time; the ratios, taken from one
# run, suffer less. The load is noted with the results.
load="$(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/oscbench" --results="$table" "$@"

{
  echo "# Benchmark results"
  echo
  echo "Measured by scripts/bench.sh (Release, $(nproc) cores, $(date -u +%Y-%m-%d),"
  echo "load average $load at the start)."
  echo "Times are CPU times, the median of fifteen runs interleaved in random order,"
  echo "in ns per operation unless marked."
  echo "oscpack installs no address pattern matcher: its receive case compares"
  echo "the address with strcmp, and it has no entry for the matching cases."
  echo
  cat "$table"
} >"$root/bench/RESULTS.md"
echo "Table written to bench/RESULTS.md"

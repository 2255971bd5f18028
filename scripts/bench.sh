#!/usr/bin/env bash
# Builds the benchmark program in Release and runs it: our OSC codec next to
# liblo and oscpack, then the table of ratios, which is also written to
# bench/RESULTS.md. Extra arguments go to the program (Google Benchmark's
# options, e.g. --benchmark_filter=encode).
#
#   scripts/bench.sh [ARGS]             the times
#   scripts/bench.sh --callgrind [RE]   the instructions per operation
#
# With --callgrind, every case that 'oscbench --list-runs' names (or those
# matching the extended regular expression RE) runs by itself under
# callgrind ('oscbench --run=CASE --iterations=K') for two numbers of rounds
# K; the difference of the two instruction totals over the difference of the
# rounds is one operation's count, the start-up and set-up cancelling out.
# Each mode rewrites its own section of bench/RESULTS.md and keeps the
# other's. OSC_BENCH_BUILD names the build directory (default build-bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode=times
if [ "${1:-}" = --callgrind ]; then
  mode=callgrind
  shift
fi
if [ "$mode" = callgrind ]; then "$root/scripts/deps.sh" valgrind; else "$root/scripts/deps.sh"; fi

build="${OSC_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DOSC_BUILD_BENCH=ON -DOSC_BUILD_CONSOLE=OFF -DOSC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target oscbench
bench="$build/bench/oscbench"
results="$root/bench/RESULTS.md"
counts_heading="## Instructions per operation"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The part of RESULTS.md before the instruction counts, and the counts.
times_part() { [ -f "$results" ] && sed "/^$counts_heading\$/,\$d" "$results" || true; }
counts_part() { [ -f "$results" ] && sed -n "/^$counts_heading\$/,\$p" "$results" || true; }

if [ "$mode" = times ]; then
  # Other work on the machine shows in every time; the ratios, taken from
  # one run, suffer less. The load is noted with the results.
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  "$bench" --results="$work/table" "$@"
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
    cat "$work/table"
    counts="$(counts_part)"
    if [ -n "$counts" ]; then
      echo
      echo "$counts"
    fi
  } >"$work/results"
  mv "$work/results" "$results"
  echo "Table written to bench/RESULTS.md"
  exit 0
fi

# The instructions of one run: callgrind's total of the event Ir.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$bench" --run="$1" --iterations="$2" \
    >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  sed -n 's/^totals: \([0-9]*\).*/\1/p' "$work/out"
}

filter="${1:-.}"
: >"$work/counts"
while read -r name messages; do
  [[ "$name" =~ $filter ]] || continue
  # About 20,000 messages between the two runs; at least 100 rounds.
  small=$((2000 / messages > 10 ? 2000 / messages : 10))
  large=$((small * 11))
  a="$(instructions "$name" "$small")"
  b="$(instructions "$name" "$large")"
  per="$(python3 -c "print('%.1f' % (($b - $a) / ($large - $small)))")"
  echo "$name $per" | tee -a "$work/counts"
done < <("$bench" --list-runs)

"$bench" --counts="$work/counts" >"$work/table"
{
  times="$(times_part)"
  if [ -n "$times" ]; then
    echo "$times"
    echo
  fi
  echo "$counts_heading"
  echo
  echo "Counted by scripts/bench.sh --callgrind ($(valgrind --version), $(date -u +%Y-%m-%d)):"
  echo "each case alone, for two numbers of rounds, the difference of the instruction"
  echo "totals over the difference of the rounds, so that start-up and set-up cancel"
  echo "out. Repeatable from run to run, unlike the times; they do not show cache misses"
  echo "or mispredicted branches. Case 7 counts per message."
  echo
  cat "$work/table"
} >"$work/results"
mv "$work/results" "$results"
echo
cat "$work/table"
echo "Instruction counts written to bench/RESULTS.md"

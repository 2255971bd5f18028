#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"

# The style of every C++ source (.clang-format), before anything is built.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  ( cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror )
else
  find "$root" -path "$root/build*" -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run --Werror
fi

# Every build here holds the project's own code to no warning (-Werror); the
# package test (label package) builds the Release packages the same way. The
# main build is Release (-O3), whose deeper inlining shows GCC warnings that
# -O2 does not; the sanitizer build below is the -O1 one.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DOSC_WERROR=ON >/dev/null
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 300

# Sanitizer stage: the whole project again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and every test run there; then each fuzz target
# for 30 seconds on its seed corpus (scripts/fuzz.sh SECONDS runs longer).
# It is built at -O1, the level the sanitizers' authors advise, which compiles
# in little more than half the time of -O2 here; each test program runs as
# one process, since a sanitized process takes about a quarter of a second to
# start, longer than most tests.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DOSC_SANITIZE=ON -DOSC_TESTS_PER_PROGRAM=ON -DOSC_WERROR=ON >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" --timeout 600
"$root/scripts/fuzz.sh" 30

#!/usr/bin/env bash
# Runs every fuzz target for MINUTES minutes, one after the other, from its
# seed corpus, and prints per target the executions, executions per second
# and coverage (libFuzzer's "cov:" edges and "ft:" features at the end).
# The corpus a run grows is kept in <build-dir>/fuzz-corpus/<target>, so a
# later run goes on from there; crash inputs land in <build-dir>/fuzz-crashes.
#
#   bench/fuzz.sh MINUTES [build-dir]     (build-dir default: build-fuzz)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:?minutes per target}
build=${2:-$root/build-fuzz}

if [ ! -f "$build/fuzzers.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZK_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" >/dev/null

seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/fuzz-crashes"

printf '%-22s %14s %10s %8s %8s  %s\n' target executions exec/s cov ft result
failed=0
while read -r target; do
    [ -n "$target" ] || continue
    work="$build/fuzz-corpus/$target"
    log="$build/fuzz-$target.log"
    mkdir -p "$work"
    status=0
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-crashes/$target-" \
        "$work" "$root/fuzz/corpus/$target" </dev/null >"$log" 2>&1 || status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    if [ "$status" -eq 0 ]; then
        result="0 crashes"
    else
        result="CRASH (exit $status), see $log"
        failed=1
    fi
    printf '%-22s %14s %10s %8s %8s  %s\n' "$target" "${execs:--}" "${rate:--}" "${cov:--}" "${ft:--}" "$result"
done <"$build/fuzzers.txt"
exit "$failed"

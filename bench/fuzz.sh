#!/usr/bin/env bash
# Runs every fuzz target for MINUTES minutes from its seed corpus, and prints
# per target the executions, executions per second and coverage (libFuzzer's
# "cov:" edges and "ft:" features at the end).
# The corpus a run grows is kept in <build-dir>/fuzz-corpus/<target>, so a
# later run goes on from there; crash inputs land in <build-dir>/fuzz-crashes.
#
#   bench/fuzz.sh MINUTES [build-dir] [target...]   (build-dir default: build-fuzz)
#
# FUZZ_RUNS=N ends a target earlier, after N executions (libFuzzer's -runs).
# FUZZ_JOBS=N runs N targets side by side (default 1, one after the other);
# keep it at most the number of free cores, or the rates mean little.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:?minutes per target}
build=${2:-$root/build-fuzz}
shift $(($# < 2 ? $# : 2))

if [ ! -f "$build/fuzzers.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZK_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" >/dev/null

targets=("$@")
((${#targets[@]})) || mapfile -t targets < <(grep -v '^$' "$build/fuzzers.txt")

seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
runs=${FUZZ_RUNS:--1}
# malloc_context_size: ASan records the stack of every allocation and free,
# and the fast unwinder, walking on from Qt's frames (built without frame
# pointers), reads garbage that makes nearly every stack a new one. The store
# of stacks then grows without end and every allocation gets slower:
# fuzz_codec fell from 6000 to 1300 exec/s within 30 minutes, with 1 GB
# resident; with three frames fuzz_tcp_receive still ran at 2800 against
# 9600 with one. One frame names the caller of malloc; rerun a crash input
# without this option for whole stacks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:malloc_context_size=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/fuzz-crashes"

# One target; prints its row of the table.
fuzzOne() {
    local target=$1
    local work="$build/fuzz-corpus/$target"
    local log="$build/fuzz-$target.log"
    local status=0 result
    mkdir -p "$work"
    "$build/fuzz/$target" -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-crashes/$target-" \
        "$work" "$root/fuzz/corpus/$target" </dev/null >"$log" 2>&1 || status=$?
    local execs rate cov ft
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    if [ "$status" -eq 0 ]; then
        result="0 crashes"
    else
        result="CRASH (exit $status), see $log"
    fi
    printf '%-22s %14s %10s %8s %8s  %s\n' "$target" "${execs:--}" "${rate:--}" "${cov:--}" "${ft:--}" "$result"
    return "$status"
}
export -f fuzzOne
export root build seconds runs

printf '%-22s %14s %10s %8s %8s  %s\n' target executions exec/s cov ft result
printf '%s\n' "${targets[@]}" | xargs -P "${FUZZ_JOBS:-1}" -I{} bash -c 'fuzzOne "$1"' _ {}

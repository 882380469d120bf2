#!/usr/bin/env bash
# Question rate of zk-test against the fastest possible relay, beside a
# plain-socket client doing the same exchanges.
#
# Each of RUNS paired runs starts the plain-socket relay (bench/plainrelay.cpp)
# on a private loopback address, port 9876, and times `zk-test -n COUNT` and
# `zk-bench-client ... COUNT` against it, one after the other. Prints every
# pair, then the medians of both rates, the median of the per-pair ratios
# (zk-test time / client time) and zk-test's peak resident memory.
#
#   bench/question-rate.sh [build-dir] [runs=8] [count=20000]
#
# Syscalls per question: strace -c -f build/app/zk-test -t HOST -n 20000 >/dev/null
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-8}
count=${3:-20000}
host=127.0.$((1 + $$ % 250)).$((2 + $$ / 250 % 250))

relay_log=$(mktemp)
results=$(mktemp)
relay=
cleanup() {
    [[ -n $relay ]] && kill "$relay" 2>/dev/null && wait "$relay" 2>/dev/null
    rm -f "$relay_log" "$results"
}
trap cleanup EXIT

"$build/bench/zk-bench-relay" "$host" 9876 >"$relay_log" 2>&1 &
relay=$!
for _ in $(seq 100); do grep -q listening "$relay_log" && break; sleep 0.05; done

peak_file=$(mktemp)
trap 'cleanup; rm -f "$peak_file"' EXIT
# Wall clock in microseconds of one command; its peak resident KiB in $peak_file.
wall() {
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$peak_file" "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
}

echo "zk-test -n $count vs plain client, $runs paired runs, relay $host:9876"
printf '%4s %14s %14s %7s %10s\n' run 'zk-test q/s' 'client q/s' ratio 'peak KiB'
for run in $(seq "$runs"); do
    zk_us=$(wall "$build/app/zk-test" -t "$host" -n "$count")
    peak=$(tail -n 1 "$peak_file")
    plain_us=$(wall "$build/bench/zk-bench-client" "$host" 9876 "$count")
    zk_rate=$(awk -v n="$count" -v us="$zk_us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')
    plain_rate=$(awk -v n="$count" -v us="$plain_us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')
    ratio=$(awk -v a="$zk_us" -v b="$plain_us" 'BEGIN { printf "%.3f", a / b }')
    printf '%4d %14s %14s %7s %10s\n' "$run" "$zk_rate" "$plain_rate" "$ratio" "$peak"
    echo "$zk_rate $plain_rate $ratio $peak" >>"$results"
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median zk-test rate: $(cut -d' ' -f1 "$results" | median) questions/s"
echo "median client rate:  $(cut -d' ' -f2 "$results" | median) questions/s"
echo "median ratio:        $(cut -d' ' -f3 "$results" | median)x (zk-test time / client time)"
echo "zk-test peak memory: $(cut -d' ' -f4 "$results" | sort -n | tail -n 1) KiB (largest of the runs)"

#!/usr/bin/env bash
# System calls per question of zk-test over the TCP relay link.
#
# Runs zk-test -n N (2000 by default) and zk-test -n 1 against zk-sim under
# strace -f -c and divides the difference of the totals by N - 1, so start-up
# and shutdown do not count. Prints the count per call kind as well.
#
#   bench/link-syscalls.sh [build-dir] [N]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
n=${2:-2000}
host=127.0.0.$((2 + $$ % 250))
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 2; }

work=$(mktemp -d)
sim=
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# strace -c table of one run of n questions; prints its total.
traced() {
    "$build/tools/zk-sim/zk-sim" --host "$host" --port 9876 >"$work/sim.log" 2>&1 &
    sim=$!
    for _ in $(seq 100); do grep -q 'listening on' "$work/sim.log" && break; sleep 0.1; done
    strace -f -c -o "$work/calls.$1" "$build/app/zk-test" -t "$host" -n "$1" >/dev/null
    kill "$sim"; wait "$sim" 2>/dev/null || true; sim=
    awk '$NF == "total" { print $(NF - 2) }' "$work/calls.$1"
}

all=$(traced "$n")
one=$(traced 1)
echo "zk-test -n $n against zk-sim ($host:9876): $all system calls, -n 1: $one"
awk -v n="$n" -v all="$all" -v one="$one" 'BEGIN { printf "per question: %.2f\n", (all - one) / (n - 1) }'
echo "calls made at least once per question, whole run:"
awk -v n="$n" '$NF != "total" && $4 ~ /^[0-9]+$/ && $4 >= n { printf "  %-10s %s\n", $NF, $4 }' "$work/calls.$n"

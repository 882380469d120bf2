#!/usr/bin/env bash
# Wall time of zk-scan over the TCP relay link: the default zk-sim bus (eight
# modules at 0 to 7) and an empty bus, each with the default scan timeout and
# the full range 0 to 31. Five runs each; prints every run and the median.
#
#   bench/scan-time.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
host=127.0.0.$((2 + $$ % 250))
log=$(mktemp)
sim=
stop_sim() { if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; sim=; fi; }
trap 'stop_sim; rm -f "$log"' EXIT

start_sim() {
    : >"$log"
    "$build/tools/zk-sim/zk-sim" --host "$host" --port 0 "$@" >"$log" 2>&1 &
    sim=$!
    for _ in $(seq 100); do grep -q 'listening on' "$log" && break; sleep 0.1; done
    port=$(sed -n 's/^zk-sim: listening on .*:\([0-9]*\)$/\1/p' "$log")
}

measure() {
    local name=$1 times=()
    for _ in 1 2 3 4 5; do
        local start end
        start=$(date +%s%N)
        "$build/tools/zk-scan/zk-scan" -t "$host" -p "$port" >/dev/null 2>&1 || true
        end=$(date +%s%N)
        times+=($(( (end - start) / 1000000 )))
    done
    local sorted
    sorted=($(printf '%s\n' "${times[@]}" | sort -n))
    echo "$name: ${times[*]} ms, median ${sorted[2]} ms"
}

start_sim
measure "default zk-sim bus (8 modules)"
stop_sim

# every request unanswered: to a scanner, a bus without modules
start_sim --loss 1
measure "empty bus"

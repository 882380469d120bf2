#!/usr/bin/env bash
# Longest stall of zk-panel's window thread (offscreen) while it polls the
# eight modules of zk-sim's default bus every 100 ms, and while it loads a
# firmware image over zk-sim's pseudo-terminal loader. Goal: no stall over 50 ms.
#   bench/panel-stall.sh [build-dir] [seconds] [image-bytes]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
bytes=${3:-65536}
cmake --build "$build" -j2 --target zk-panel-bench zk-sim >/dev/null
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts zk-sim with the given arguments; sets sim_port (and sim_pty with --pty).
start_sim() {
    local log=$work/sim$#.log
    "$build/tools/zk-sim/zk-sim" --port 0 "$@" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q 'listening on' "$log" && break
        sleep 0.1
    done
    sim_port=$(sed -n 's/^zk-sim: listening on .*:\([0-9]*\)$/\1/p' "$log")
    sim_pty=$(sed -n 's/^pty: //p' "$log")
}

uptime
"$build/bench/zk-panel-bench" idle --seconds "$seconds"
start_sim
"$build/bench/zk-panel-bench" stall --port "$sim_port" --period 100 --seconds "$seconds"

# A register file stands in for the GPIO block that switches the transceiver.
truncate -s 4096 "$work/gpio"
export ZK_GPIO_DEVICE=$work/gpio ZK_GPIO_OFFSET=0
head -c "$bytes" /dev/urandom >"$work/firmware.bin"
start_sim --loader --loader-image "$work/received.bin"
"$build/bench/zk-panel-bench" firmware --pty "$sim_pty" --image "$work/firmware.bin"
cmp -n "$bytes" "$work/firmware.bin" "$work/received.bin" && echo "image written unchanged"

#!/usr/bin/env bash
# Saves zk-panel's window (offscreen, 1280x800) connected to zk-sim's default
# bus, with the unit description docs/zk-sim-unit.yaml: docs/zk-panel.png
# shows the temperature module M1 after a few seconds of polling;
# docs/zk-panel-module.png the temperature module M0's six quantities (one of
# them written as a slow wave, ending past its alarm bound) with
# an outage of the control unit in the middle, drawn as a gap.
#   bench/panel-screenshot.sh [build-dir] [docs-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
docs=${2:-$root/docs}
cmake --build "$build" -j2 --target zk-panel-bench zk-sim >/dev/null
export QT_QPA_PLATFORM=offscreen
mkdir -p "$docs"

log=$(mktemp)
sim=
start_sim() {
    : >"$log"
    "$build/tools/zk-sim/zk-sim" --port "$1" >"$log" 2>&1 &
    sim=$!
    for _ in $(seq 100); do
        grep -q 'listening on' "$log" && break
        sleep 0.1
    done
}
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$log"' EXIT

start_sim 0
port=$(sed -n 's/^zk-sim: listening on .*:\([0-9]*\)$/\1/p' "$log")
"$build/bench/zk-panel-bench" screenshot --port "$port" --seconds "${ZK_SCREENSHOT_SECONDS:-12}" \
    --size 1280x800 --module 4 --description "$root/docs/zk-sim-unit.yaml" --output "$docs/zk-panel.png"

# The outage: the unit goes away after 9 s and is back 4 s later.
"$build/bench/zk-panel-bench" screenshot --port "$port" --seconds 28 --size 1280x800 --module 3 \
    --description "$root/docs/zk-sim-unit.yaml" --wave dataValue2 --output "$docs/zk-panel-module.png" &
bench=$!
sleep 9
kill "$sim"; wait "$sim" 2>/dev/null || true
sleep 4
start_sim "$port"
wait "$bench"

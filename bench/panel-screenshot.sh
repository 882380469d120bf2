#!/usr/bin/env bash
# Saves zk-panel's window (offscreen, 1280x800) connected to zk-sim's default
# bus, showing the temperature module M1 after a few seconds of polling.
#   bench/panel-screenshot.sh [build-dir] [output.png]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
output=${2:-$root/docs/zk-panel.png}
cmake --build "$build" -j2 --target zk-panel-bench zk-sim >/dev/null
export QT_QPA_PLATFORM=offscreen

log=$(mktemp)
"$build/tools/zk-sim/zk-sim" --port 0 >"$log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 100); do
    grep -q 'listening on' "$log" && break
    sleep 0.1
done
port=$(sed -n 's/^zk-sim: listening on .*:\([0-9]*\)$/\1/p' "$log")
mkdir -p "$(dirname "$output")"
"$build/bench/zk-panel-bench" screenshot --port "$port" --seconds "${ZK_SCREENSHOT_SECONDS:-12}" \
    --size 1280x800 --output "$output"

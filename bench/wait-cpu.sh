#!/usr/bin/env bash
# Processor time of one zk-test run whose every question times out.
#
# A relay that never answers (zk-sim --loss 1) makes each of the ten questions
# wait out the driver's 500 ms timeout, and each after the first the 500 ms
# quiet window too, so the run lasts about 9.5 s. A wait that spins on the
# event queue burns those seconds of processor time; a wait that sleeps in the
# event dispatcher costs a few milliseconds.
#
#   bench/wait-cpu.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
host=127.0.0.$((2 + $$ % 250))

log=$(mktemp)
"$build/tools/zk-sim/zk-sim" --host "$host" --port 9876 --loss 1 >"$log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 100); do grep -q 'listening on' "$log" && break; sleep 0.1; done

TIMEFORMAT='wall %R s, user %U s, system %S s'
echo "zk-test -n 10 against a relay that never answers ($host:9876):"
time "$build/app/zk-test" -t "$host" -n 10 >/dev/null

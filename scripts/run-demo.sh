#!/usr/bin/env bash
# Builds everything, starts zk-sim (a simulated control unit) on 127.0.0.1:9876,
# runs zk-test against it and stops the simulator again. Arguments go to
# zk-test, e.g. scripts/run-demo.sh -a 3 -f -n 20
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZK_BUILD_DIR:-$root/build}
"$root/scripts/bootstrap.sh" "$build"

log=$(mktemp)
"$build/tools/zk-sim/zk-sim" --host 127.0.0.1 --port 9876 ${ZK_SIM_OPTIONS:-} >"$log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 100); do
    grep -q 'listening on' "$log" && break
    kill -0 $sim 2>/dev/null || { cat "$log"; exit 1; }
    sleep 0.1
done
echo "zk-sim is up ($(head -1 "$log")); running zk-test $*"
"$build/app/zk-test" "$@"

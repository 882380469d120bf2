#!/usr/bin/env bash
# How a bus session shares the bus when one module falls silent: zk-sim
# behind zk-faultrelay, a session through the relay, seven modules loaded
# as a control program loads them, for SECONDS each:
#
#   all answer        a thread per module 1 to 7 reading firmwareVersion at 10 Hz
#   only polls        a default subscription per module at 2 Hz, nothing else
#   module 5 silent   both, module 5's replies dropped by the relay after the scan
#
# Prints each run's modules, then a table: the reads and polls of the worst
# healthy module, the connections the relay saw (and how many came after the
# scan), how long a read of the silent module took at the end and how long
# unsubscribing it took. Run by hand; the tests never time this.
#
#   bench/bushealth.sh [build-dir] [seconds=20]
# Needs: cmake --build build --target zk-sim zk-faultrelay zk-bench-bushealth
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/simstart.sh"
build=${1:-$root/build}
seconds=${2:-20}
relay=$build/tests/support/zk-faultrelay
bench=$build/bench/zk-bench-bushealth
for program in "$build/tools/zk-sim/zk-sim" "$relay" "$bench"; do
    [[ -x $program ]] || { echo "missing $program (build zk-sim, zk-faultrelay, zk-bench-bushealth)" >&2; exit 1; }
done

log=$(mktemp)
results=$(mktemp)
sim=
cleanup() {
    [[ -n $sim ]] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -f "$log" "$results"
}
trap cleanup EXIT

start_sim "$build/tools/zk-sim/zk-sim" "$log"

for scenario in reads polls silent; do
    "$bench" "$relay" "$port" "$scenario" "$seconds" | tee -a "$results" | grep -v '^result '
done

# The value of KEY in a result line.
value() { sed -n "s/.*\\b$1=\([^ ]*\).*/\1/p"; }
echo
echo "worst healthy module (its address), connections to the relay (of them after the scan):"
printf '%-16s %-14s %-14s %-18s %-14s %s\n' situation reads polls connections 'silent call' unsubscribe
while read -r line; do
    scenario=$(echo "$line" | value scenario)
    case $scenario in
        reads) name='all answer' ;; polls) name='only polls' ;; silent) name='module 5 silent' ;;
    esac
    r=$(echo "$line" | value reads); p=$(echo "$line" | value polls)
    [[ $r == -1/* ]] && r=- || r="$r ($(echo "$line" | value reads_module))"
    [[ $p == -1/* ]] && p=- || p="$p ($(echo "$line" | value polls_module))"
    call=$(echo "$line" | value call_ms); unsub=$(echo "$line" | value unsubscribe_ms)
    [[ $call == -1 ]] && call=- || call="$call ms"
    [[ $unsub == -1 ]] && unsub=- || unsub="$unsub ms"
    printf '%-16s %-14s %-14s %-18s %-14s %s\n' "$name" "$r" "$p" \
        "$(echo "$line" | value connections) ($(echo "$line" | value new))" "$call" "$unsub"
done < <(grep '^result ' "$results")

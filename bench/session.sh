#!/usr/bin/env bash
# Reads of one property through a bus session from another thread, against
# the same reads made directly on the driver's thread, both against zk-sim.
#
# RUNS paired runs of COUNT reads each (direct, then session, alternating
# which goes first), then one run of FLAT calls through the session that
# prints the resident memory every tenth of the way. Prints every pair, the
# median wall times, the median of the per-pair ratios (session / direct)
# and the peak resident memory of both.
#
# Given a VALUE, every call writes it to the property instead of reading it.
#
#   bench/session.sh [build-dir] [runs=7] [count=20000] [flat=200000] [address=1] [property=dataValue0] [value]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/simstart.sh"
build=${1:-$root/build}
runs=${2:-7}
count=${3:-20000}
flat=${4:-200000}
address=${5:-1}
property=${6:-dataValue0}
value=("${@:7:1}")
bench=$build/bench/zk-session-bench

log=$(mktemp)
results=$(mktemp)
sim=
cleanup() {
    [[ -n $sim ]] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -f "$log" "$results"
}
trap cleanup EXIT

start_sim "$build/tools/zk-sim/zk-sim" "$log"
spec=tcp://127.0.0.1:$port

# The number after "NAME=" in a result line ("us=... cpu_us=... peak_kib=...").
field() { sed -n "s/.*\\b$1=\([0-9]*\).*/\1/p"; }

calls="reads of"
[[ -n ${value:-} ]] && calls="writes of $value to"
echo "$count $calls $property of module $address, $runs paired runs, $spec"
printf '%4s %10s %11s %6s %11s %12s %11s %12s\n' run 'direct ms' 'session ms' ratio 'direct cpu' 'session cpu' \
    'direct KiB' 'session KiB'
for run in $(seq "$runs"); do
    if (( run % 2 )); then
        d=$("$bench" direct "$spec" "$count" "$address" "$property" "${value[@]}")
        s=$("$bench" session "$spec" "$count" "$address" "$property" "${value[@]}")
    else
        s=$("$bench" session "$spec" "$count" "$address" "$property" "${value[@]}")
        d=$("$bench" direct "$spec" "$count" "$address" "$property" "${value[@]}")
    fi
    d_us=$(echo "$d" | field us); d_cpu=$(echo "$d" | field cpu_us); d_kib=$(echo "$d" | field peak_kib)
    s_us=$(echo "$s" | field us); s_cpu=$(echo "$s" | field cpu_us); s_kib=$(echo "$s" | field peak_kib)
    ratio=$(awk -v a="$s_us" -v b="$d_us" 'BEGIN { printf "%.3f", a / b }')
    ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }
    printf '%4d %10s %11s %6s %11s %12s %11s %12s\n' "$run" "$(ms "$d_us")" "$(ms "$s_us")" "$ratio" \
        "$(ms "$d_cpu")" "$(ms "$s_cpu")" "$d_kib" "$s_kib"
    echo "$d_us $s_us $ratio $d_kib $s_kib $d_cpu $s_cpu" >>"$results"
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median direct: $(cut -d' ' -f1 "$results" | median | awk '{ printf "%.1f", $1 / 1000 }') ms," \
     "session: $(cut -d' ' -f2 "$results" | median | awk '{ printf "%.1f", $1 / 1000 }') ms," \
     "ratio: $(cut -d' ' -f3 "$results" | median)"
echo "median processor time: direct $(cut -d' ' -f6 "$results" | median | awk '{ printf "%.1f", $1 / 1000 }') ms," \
     "session $(cut -d' ' -f7 "$results" | median | awk '{ printf "%.1f", $1 / 1000 }') ms"
echo "median peak resident: direct $(cut -d' ' -f4 "$results" | median) KiB," \
     "session $(cut -d' ' -f5 "$results" | median) KiB"

echo "$flat calls through the session, resident memory along the way:"
"$bench" flat "$spec" "$flat" "$address" "$property" "${value[@]}"

#!/usr/bin/env bash
# zk-web watching four units of eight modules each (four zk-sim with their
# default bus), every module polled once a second: the processor share and
# resident memory of zk-web, how fast its history grows and how much it
# writes to the disk, over DURATION seconds after a warm-up of WARMUP
# seconds; then the bytes per row of each table (sqlite3's dbstat). Prints
# one table; the README quotes it.
#   bench/web.sh [build-dir] [duration=600] [warmup=20]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
duration=${2:-600}
warmup=${3:-20}
cmake --build "$build" -j2 --target zk-web zk-sim >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

config=$work/zk-web.yaml
printf 'listen: 127.0.0.1:0\ndata: %s/data\npoll: 1000\nunits:\n' "$work" >"$config"
for i in 1 2 3 4; do
    "$build/tools/zk-sim/zk-sim" --port 0 >"$work/sim$i.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -qs "listening on" "$work/sim$i.log" && break; sleep 0.05; done
    port=$(sed -n 's/^zk-sim: listening on .*:\([0-9]*\)$/\1/p' "$work/sim$i.log")
    printf '  - {name: unit%d, link: "tcp://127.0.0.1:%d"}\n' "$i" "$port" >>"$config"
done

"$build/tools/zk-web/zk-web" --config "$config" >"$work/web.log" 2>&1 &
web=$!
pids+=($web)
for _ in $(seq 100); do grep -qs "listening on" "$work/web.log" && break; sleep 0.05; done
url=$(sed -n 's/^zk-web: listening on \(.*\)$/\1/p' "$work/web.log")
[ -n "$url" ] || { cat "$work/web.log"; exit 1; }

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$web/stat"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$web/status"; }
bytes() { du -cb "$work/data"/zk-web.sqlite* | tail -n1 | cut -f1; }
written() { awk '/^write_bytes/ {print $2}' "/proc/$web/io"; }

sleep "$warmup"
values=$(curl -s "${url}metrics" | grep -c '^zk_value{' || true)
cpu0=$(cpu); bytes0=$(bytes); written0=$(written); t0=$(date +%s.%N)
sleep "$duration"
cpu1=$(cpu); bytes1=$(bytes); written1=$(written); t1=$(date +%s.%N)
rss1=$(rss)
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$web/status")

awk -v c0="$cpu0" -v c1="$cpu1" -v t0="$t0" -v t1="$t1" -v tick="$ticks" -v b0="$bytes0" -v b1="$bytes1" \
    -v rss="$rss1" -v hwm="$hwm" -v values="$values" -v w0="$written0" -v w1="$written1" 'BEGIN {
    seconds = t1 - t0
    growth = (b1 - b0) / seconds * 86400
    printf "units 4, modules 32, values %d, poll 1 s, measured %.0f s\n", values, seconds
    printf "processor share     %6.2f %% of one core\n", 100 * (c1 - c0) / tick / seconds
    printf "resident memory     %6.1f MiB (peak %.1f MiB)\n", rss / 1024, hwm / 1024
    printf "history growth      %6.1f MiB per day (%.1f bytes per value per poll)\n", growth / 1048576, (b1 - b0) / (values * seconds)
    printf "history now         %6.1f MiB\n", b1 / 1048576
    printf "disk writes         %6.1f KiB/s (%.0f MiB per day)\n", (w1 - w0) / seconds / 1024, (w1 - w0) / seconds * 86400 / 1048576
}'
# Bytes per row of each table, pages included (folded every five minutes:
# a run of less leaves "raw" and "minute" nearly empty).
if command -v sqlite3 >/dev/null; then
    sqlite3 "file:$work/data/zk-web.sqlite?mode=ro" "SELECT printf('%-7s %9d rows %10d bytes %6.1f bytes a row', s.name, \
        (CASE s.name WHEN 'raw' THEN (SELECT count(*) FROM raw) WHEN 'minute' THEN (SELECT count(*) FROM minute) \
         ELSE (SELECT count(*) FROM recent) END), sum(pgsize), \
        sum(pgsize) * 1.0 / max(1, (CASE s.name WHEN 'raw' THEN (SELECT count(*) FROM raw) \
         WHEN 'minute' THEN (SELECT count(*) FROM minute) ELSE (SELECT count(*) FROM recent) END))) \
        FROM dbstat s WHERE s.name IN ('raw', 'minute', 'recent') GROUP BY s.name"
fi

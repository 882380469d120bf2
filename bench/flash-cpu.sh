#!/usr/bin/env bash
# Wall time and processor share of one zk-flash load of a 64 KiB image.
#
# zk-sim plays the module's loader on a pseudo-terminal; zk-flash commands it
# into the loader, erases and programs 512 blocks and starts the application.
# The load is paced by the loader's answers and the 5 ms transceiver settling
# before each command, so a zk-flash that sleeps while it waits uses a small
# share of one core; one that spins on the event queue uses much more.
#
#   bench/flash-cpu.sh [build-dir] [zk-flash binary to measure instead]
#
# BENCH_KIB sets another image size; BENCH_WRAP runs zk-flash under a tool,
# e.g. BENCH_WRAP="strace -c -f -o /tmp/calls" to count its system calls.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
flash=${2:-$build/tools/zk-flash/zk-flash}
size=$((${BENCH_KIB:-64} * 1024))

work=$(mktemp -d)
sim=
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

head -c "$size" /dev/urandom >"$work/image.bin"
truncate -s 4096 "$work/gpio"
export ZK_GPIO_DEVICE=$work/gpio ZK_GPIO_OFFSET=0

"$build/tools/zk-sim/zk-sim" --port 0 --pty --loader-image "$work/written.bin" >"$work/sim.log" 2>&1 &
sim=$!
pty=
for _ in $(seq 100); do
    pty=$(sed -n 's/^pty: //p' "$work/sim.log")
    [ -n "$pty" ] && break
    sleep 0.1
done
[ -n "$pty" ] || { echo "zk-sim did not start" >&2; cat "$work/sim.log" >&2; exit 1; }

# GNU time is not always installed: bash's times gives the children's
# processor time; the difference around the load is zk-flash's.
# (times runs in this shell, not in a subshell, hence the files.)
children() { tail -n 1 "$1" | tr 'ms' '  ' | awk '{print $1 * 60 + $2, $3 * 60 + $4}'; }
times >"$work/times0"
start=$(date +%s.%N)
status=0
${BENCH_WRAP:-} "$flash" "$pty" "$work/image.bin" >"$work/flash.log" 2>&1 || status=$?
end=$(date +%s.%N)
times >"$work/times1"
read -r user0 sys0 < <(children "$work/times0")
read -r user1 sys1 < <(children "$work/times1")

if [ "$status" -ne 0 ]; then
    echo "zk-flash failed with exit code $status:" >&2
    cat "$work/flash.log" >&2
    exit 1
fi
cmp -s "$work/image.bin" <(head -c "$size" "$work/written.bin") \
    || { echo "the loader received a different image" >&2; exit 1; }

awk -v start="$start" -v end="$end" -v u0="$user0" -v u1="$user1" -v s0="$sys0" -v s1="$sys1" \
    -v size="$size" 'BEGIN {
    wall = end - start; user = u1 - u0; sys = s1 - s0
    printf "zk-flash, %d KiB image over a pty: wall %.2f s, user %.2f s, system %.2f s, %.1f %% of a core\n",
           size / 1024, wall, user, sys, 100 * (user + sys) / wall
}'

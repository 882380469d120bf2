#!/usr/bin/env bash
# Long run of zk-test --stats against zk-sim over TCP: the reported error
# share and the memory of both processes from the first to the last thousand
# questions.
#
# Every lost question costs the 500 ms timeout and the 500 ms quiet window
# (nothing arrives to cut it short), so 10 000 questions at 10 % loss take
# about a quarter of an hour; 200 000 questions without loss take a few
# minutes.
#
#   bench/soak.sh [build-dir] [count=10000] [loss=0.1] [seed=7]
#   nice -n 10 bench/soak.sh build 10000 0.1 7
#   nice -n 10 bench/soak.sh build 200000 0 7
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
count=${2:-10000}
loss=${3:-0.1}
seed=${4:-7}
host=127.0.$((1 + $$ % 250)).$((2 + $$ / 250 % 250))

work=$(mktemp -d)
sim=
cleanup() {
    [[ -n $sim ]] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/zk-sim/zk-sim" --host "$host" --port 9876 --loss "$loss" --seed "$seed" \
    >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/sim.log" && break; sleep 0.1; done

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
asked() { tail -c 64 "$work/out" | tr '\r' '\n' | grep Progress | tail -n 1 | sed 's/Progress: \([0-9-]*\)\/.*/\1/'; }

touch "$work/samples"
start=$(date +%s)
# ZK_SOAK_STATS=0 leaves --stats out, to see zk-test's memory without it.
stats=--stats
[[ ${ZK_SOAK_STATS:-1} == 0 ]] && stats=
"$build/app/zk-test" -t "$host" -n "$count" $stats >"$work/out" &
test_pid=$!
# one sample a second: questions asked, zk-test KiB, zk-sim KiB
while kill -0 "$test_pid" 2>/dev/null; do
    q=$(asked || true)
    t=$(rss "$test_pid")
    s=$(rss "$sim")
    [[ -n $q && $t != 0 ]] && echo "$q $t $s" >>"$work/samples"
    sleep 1
done
wait "$test_pid"
end=$(date +%s)

echo "zk-test -n $count $stats against zk-sim --loss $loss --seed $seed ($host:9876), $((end - start)) s"
tr '\r' '\n' <"$work/out" | grep -v '^$' | tail -n 2
# first sample from the first thousand on, the last sample (within the last
# second's questions), and the largest of all
awk '
    $1 >= 1000 && !first { first = 1; ft = $2; fs = $3; fq = $1 }
    { lt = $2; ls = $3; lq = $1; if ($2 > pt) pt = $2; if ($3 > ps) ps = $3 }
    END {
        printf "RSS after %d questions: zk-test %d KiB, zk-sim %d KiB\n", fq, ft, fs
        printf "RSS after %d questions: zk-test %d KiB, zk-sim %d KiB\n", lq, lt, ls
        printf "largest sample: zk-test %d KiB, zk-sim %d KiB\n", pt, ps
    }' "$work/samples"

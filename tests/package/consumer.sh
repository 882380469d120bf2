#!/usr/bin/env bash
# What a lab does with the library: install it into a prefix, build the
# examples against the installed files only (CMake package, then pkg-config),
# and run them and the installed zk-scan against the installed zk-sim; the
# bus-session example sees the link go down and up around a zk-sim restart.
#
#   consumer.sh <build-dir> <examples-dir> <c++ compiler> [compiler launcher]
set -euo pipefail

build=$1
examples=$2
cxx=$3
launcher=${4:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/zk-package.XXXXXX")
sim=
cleanup() {
    if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
[ -f "$prefix/include/ZkPlugins/commondriver.h" ] || fail "no include/ZkPlugins/commondriver.h"

# The example's own project, nothing but find_package(ZkPlugins).
cmake -S "$examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; fail "configure the example"; }
cmake --build "$work/example" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build the example"; }

# The same program through zkplugins.pc.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name zkplugins.pc)")
# shellcheck disable=SC2046
$launcher "$cxx" -std=c++17 -o "$work/firmware-version-pc" "$examples/firmware-version/main.cpp" \
    $(pkg-config --cflags --libs zkplugins) -Wl,-rpath,"$(pkg-config --variable=libdir zkplugins)" \
    || fail "build the example with pkg-config"

log=$work/sim.log
"$prefix/bin/zk-sim" --port 0 >"$log" 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q 'listening on' "$log" && break; sleep 0.1; done
port=$(sed -n 's/^zk-sim: listening on .*:\([0-9]*\)$/\1/p' "$log")
[ -n "$port" ] || { cat "$log"; fail "zk-sim did not start"; }

expected="module 3: TEMP-M0, firmware 2.4.1"
for program in "$work/example/firmware-version" "$work/firmware-version-pc"; do
    out=$("$program" 127.0.0.1 "$port" 3) || fail "$program exited with $?"
    [ "$out" = "$expected" ] || fail "$program printed \"$out\", expected \"$expected\""
    echo "$(basename "$program"): $out"
done

scan=$("$prefix/bin/zk-scan" -t 127.0.0.1 -p "$port" -r 3) || fail "installed zk-scan exited with $?"
echo "$scan" | grep -q '^3 *TEMP-M0 ' || fail "installed zk-scan printed: $scan"
echo "zk-scan: ok"

# bus-session drives the session from a thread of its own, without an event
# loop; zk-sim is stopped and started again on the same port under it.
out=$work/session.out
"$work/example/bus-session" "tcp://127.0.0.1:$port" 3 firmwareVersion >"$out" 2>&1 &
client=$!
for _ in $(seq 100); do grep -q 'waiting for an outage' "$out" && break; sleep 0.1; done
grep -q 'waiting for an outage' "$out" || { kill "$client" 2>/dev/null; cat "$out"; fail "bus-session did not get going"; }
kill "$sim"; wait "$sim" 2>/dev/null || true
for _ in $(seq 100); do grep -q '^state: Down' "$out" && break; sleep 0.1; done
"$prefix/bin/zk-sim" --port "$port" >"$log" 2>&1 &
sim=$!
status=0
wait "$client" || status=$?
[ "$status" -eq 0 ] || { cat "$out"; fail "bus-session exited with $status"; }
grep -q '^found: 0 COMMON, 1 SSPD-M0, 2 SSPD-M1, 3 TEMP-M0, 4 TEMP-M1' "$out" || { cat "$out"; fail "bus-session's scan"; }
grep -q '^read: 2.4.1$' "$out" || { cat "$out"; fail "bus-session's read"; }
grep -q '^state: Down (' "$out" || { cat "$out"; fail "bus-session saw no Down"; }
[ "$(tail -n 2 "$out")" = "$(printf 'state: Up\nread again: 2.4.1')" ] || { cat "$out"; fail "bus-session after the restart"; }
echo "bus-session: down and up around a restart"

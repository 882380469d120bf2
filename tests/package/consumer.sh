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

# Every installed tool has its manual page and bash completion, made from its
# own --help: each long option it takes is in both.
tools=$(cd "$prefix/bin" && ls zk-*)
[ -n "$tools" ] || fail "no tools in bin"
for tool in $tools; do
    page=$prefix/share/man/man1/$tool.1.gz
    completion=$prefix/share/bash-completion/completions/$tool
    [ -f "$page" ] || fail "no manual page $page"
    [ -f "$completion" ] || fail "no completion $completion"
    text=$(gzip -dc "$page")
    [[ $text == *".TH ${tool^^} 1 "* ]] || fail "$tool.1 is no section 1 page"
    [[ $text != *" :: "* ]] || fail "$tool.1 shows a tagged paragraph as written"
    if command -v man >/dev/null; then
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) \
            || fail "man cannot show $tool.1"
        [ -z "$warnings" ] || fail "$tool.1: $warnings"
    fi
    bash -n "$completion" || fail "$completion is not bash"
    options=$(QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/$tool" --help | grep -E '^  -' | grep -o -- '--[a-z][a-z-]*' | sort -u)
    offered=$(bash -c 'source "$1"; COMP_WORDS=("$2" --); COMP_CWORD=1; $(complete -p "$2" | sed "s/.*-F \([^ ]*\) .*/\1/"); printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$completion" "$tool")
    for option in $options; do
        grep -qF -- "${option//-/\\-}" <<<"$text" || fail "$tool.1 lacks $option"
        grep -qxF -- "$option" <<<"$offered" || fail "the completion of $tool lacks $option"
    done
done
echo "manual pages and completions: $(echo $tools)"
if [ -x "$prefix/bin/zk-panel" ]; then
    [ -f "$prefix/share/applications/zk-panel.desktop" ] || fail "no zk-panel.desktop"
    grep -qx 'Exec=zk-panel' "$prefix/share/applications/zk-panel.desktop" || fail "zk-panel.desktop runs something else"
    grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/zk-panel.svg" || fail "no zk-panel icon"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$prefix/share/applications/zk-panel.desktop" || fail "zk-panel.desktop is not valid"
    fi
fi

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

# The Python module from the prefix's dist-packages, with Debian's python3.
module=$(find "$prefix" -name 'zkplugins*.so' | head -n 1)
if [ -n "$module" ]; then
    # A sanitized module needs its runtime loaded first into the unsanitized
    # python3, and libstdc++ with it (see python/CMakeLists.txt).
    # ASan's runtime first, whatever order ldd lists them in. ldd's output is
    # kept: "ldd | grep -q" fails now and then under pipefail, when grep
    # leaves before ldd has written all and ldd dies of SIGPIPE.
    libraries=$(ldd "$module")
    preload=
    if [[ $libraries == *libasan* ]]; then
        preload="$(awk '/libasan/ {print $3}' <<<"$libraries") $(awk '/libstdc\+\+/ {print $3}' <<<"$libraries")"
    fi
    firmware=$(LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(dirname "$module") /usr/bin/python3 -c \
        "import zkplugins; print(zkplugins.connect('tcp://127.0.0.1:$port').module(3).read('firmwareVersion'))") \
        || fail "the installed Python module"
    [ "$firmware" = "2.4.1" ] || fail "the installed Python module read \"$firmware\""
    [ -f "$(dirname "$module")/zkplugins.pyi" ] || fail "no zkplugins.pyi beside the module"
    echo "python3 zkplugins: firmware $firmware"
fi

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

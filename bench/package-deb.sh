#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, installs them with
# dpkg -i, shows the manual pages, runs zk-scan from the
# PATH against the installed zk-sim, builds the example against the installed
# files (CMake package and pkg-config), and removes the packages again.
# Needs root (or sudo) and dpkg-dev; run it on a machine you may change.
#
#   bench/package-deb.sh [build-dir]        default build-deb
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/simstart.sh"
build=${1:-$root/build-deb}
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
packages=(zkplugins-web python3-zkplugins zkplugins-tools libzkplugins-dev libzkplugins2)
work=$(mktemp -d)
sim=
cleanup() {
    if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
    # never leave installed headers behind for other builds on this machine
    for p in "${packages[@]}"; do
        if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            "${as_root[@]}" dpkg -P "$p" >/dev/null
            echo "purged $p"
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
echo "== configure and build (shared library, prefix /usr) in $build"
cmake -S "$root" -B "$build" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

echo "== cpack -G DEB"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
for deb in "$build"/*.deb; do
    echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
    dpkg-deb -f "$deb" Package Depends | sed 's/^/    /'
done

echo "== lintian (errors fail the run; the warnings kept are listed in the README)"
if command -v lintian >/dev/null; then
    lintian --fail-on error --tag-display-limit 0 "$build"/*.deb 2>&1 | grep -v 'running with root privileges' || true
    lintian --fail-on error "$build"/*.deb >/dev/null 2>&1 || { echo "lintian found errors"; exit 1; }
else
    echo "lintian is not installed"
fi
# zk-tango's package where libtango was found; purged first, it depends on the runtime.
if compgen -G "$build/zkplugins-tango_*.deb" >/dev/null; then packages=(zkplugins-tango "${packages[@]}"); fi

echo "== dpkg -i"
"${as_root[@]}" dpkg -i "$build"/*.deb >/dev/null
dpkg-query -W "${packages[@]}"

echo "== zk-scan from the PATH against the installed zk-sim"
echo "zk-scan is $(command -v zk-scan)"
start_sim zk-sim "$work/sim.log"
zk-scan -p "$port"
echo "exit status $?"

echo "== manual pages and completions"
for tool in zk-test zk-scan zk-sim zk-flash zk-discover zk-panel; do
    [ -f "/usr/share/bash-completion/completions/$tool" ] || { echo "no completion for $tool"; exit 1; }
    echo "$(man -w "$tool"): $(man "$tool" 2>/dev/null | sed -n '/^NAME/{n;p;q}' | sed 's/^ *//')"
done

echo "== the Python module from Debian's python3, no PYTHONPATH"
(cd / && env -u PYTHONPATH /usr/bin/python3 -c "import zkplugins; print(zkplugins.__file__); \
print(zkplugins.connect('tcp://127.0.0.1:$port').module(3).read('firmwareVersion'))")

echo "== zk-panel from the PATH, offscreen, connected to the installed zk-sim for 5 s"
echo "zk-panel is $(command -v zk-panel)"
status=0
QT_QPA_PLATFORM=offscreen timeout 5 zk-panel -t 127.0.0.1 -p "$port" >/dev/null 2>&1 || status=$?
# timeout's 124: still running when it was stopped, so it started and kept running
[ "$status" -eq 124 ] && echo "zk-panel was still running after 5 s" || { echo "zk-panel ended with $status"; exit 1; }

if command -v zk-tango >/dev/null; then
    echo "zk-tango is $(command -v zk-tango); unit $(systemctl cat zk-tango@.service 2>/dev/null | head -1 || echo '(systemd not running)')"
fi

echo "== the example against the installed files"
cmake -S "$root/examples" -B "$work/example" >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/firmware-version" 127.0.0.1 "$port" 3
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/firmware-version-pc" "$root/examples/firmware-version/main.cpp" \
    $(pkg-config --cflags --libs zkplugins)
echo "pkg-config build: $("$work/firmware-version-pc" 127.0.0.1 "$port" 3)"
echo "== remove"

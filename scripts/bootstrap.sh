#!/usr/bin/env bash
# Installs what the build needs (Debian packages, as root or through sudo),
# then configures and builds one build tree.
#   scripts/bootstrap.sh <build-dir> [extra cmake arguments...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build directory}
shift

# iproute2: the discovery tests build their own network namespaces with `ip`.
# clang, libclang-rt-14-dev: the fuzz targets (libFuzzer), built with -DZK_FUZZ=ON.
# qt6-charts-dev: the plots of zk-panel; its CMake package needs libqt6opengl6-dev,
# which Debian does not pull in by itself.
# pybind11-dev, python3-dev, python3-pytest: the Python module zkplugins and its tests.
# qt6-base-private-dev: the bus session's thread runs without a QCoreApplication,
# which takes one flag from Qt's private thread data (session/sessionthread.cpp).
# libtango-dev, python3-tango, python3-pytest, tango-db, tango-test,
# mariadb-server-core, mariadb-client-core: the Tango device server zk-tango,
# its tests (a private database of their own) and its bench (TangoTest).
# libyaml-cpp-dev: the unit description files (labels, units, bounds) are YAML.
# libqt6sql6-sqlite, libjs-dygraphs: the web service zk-web (its history in
# SQLite, the plots of its page; its HTTP server is its own, see
# tools/zk-web); chromium, chromium-driver, python3-selenium, prometheus: its
# tests drive the page in a browser and let Prometheus scrape it.
packages=(cmake make g++ qt6-base-dev qt6-base-private-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev iproute2
          libyaml-cpp-dev
          clang libclang-rt-14-dev
          pybind11-dev python3-dev python3-pytest
          libtango-dev python3-tango tango-db tango-test mariadb-server-core mariadb-client-core
          libqt6sql6-sqlite libjs-dygraphs
          chromium chromium-driver python3-selenium prometheus)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update -qq
    # tango-db: no database set up by the package (the tests start their
    # own), and no service started while installing.
    echo "tango-db tango-db/dbconfig-install boolean false" | "${as_root[@]}" debconf-set-selections
    policy=/usr/sbin/policy-rc.d
    own_policy=
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
        "${as_root[@]}" chmod 755 "$policy"
        own_policy=1
        trap '"${as_root[@]}" rm -f "$policy"' EXIT
    fi
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    if [ -n "$own_policy" ]; then
        "${as_root[@]}" rm -f "$policy"
        trap - EXIT
    fi
fi

cmake -S "$root" -B "$build" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"

#!/usr/bin/env bash
# What the library shows a program: installs the build into a prefix and
# checks that include/ZkPlugins holds the public headers and no internal one,
# that the public headers compile on their own against the prefix (a public
# header including an internal one would not), and that the shared library
# exports the public classes and none of the internals.
#
#   publicapi.sh <build-dir> <header list> <shared library> <c++ compiler> [launcher]
#
# The header list has a line "public NAME" or "internal NAME" per header. The
# shared library is the installed one in a shared build; a static build passes
# the shared library made of the same objects for this check.
set -euo pipefail

build=$1
headers=$2
library=$3
cxx=$4
launcher=${5:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/zk-publicapi.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component dev >"$work/install.log" \
    || { cat "$work/install.log"; echo "FAIL: install" >&2; exit 1; }
include=$prefix/include/ZkPlugins

# Headers: every public one, no internal one, nothing unknown.
while read -r kind name; do
    case $kind in
        public) [ -f "$include/$name" ] || fail "public header $name is not installed" ;;
        internal) [ ! -e "$include/$name" ] || fail "internal header $name is installed" ;;
    esac
done <"$headers"
for installed in "$include"/*.h; do
    name=$(basename "$installed")
    case $name in
        zkplugins_export.h | cabstractvireoprotocol.h | cvireoprotocolpc.h) continue ;;
    esac
    grep -qx "public $name" "$headers" || fail "$name is installed but not a public header"
done
echo "headers: $(grep -c '^public ' "$headers") public installed, $(grep -c '^internal ' "$headers") internal left out"

# All public headers in one unit, against the prefix and Qt only.
unit=$work/all.cpp
for installed in "$include"/*.h; do echo "#include <ZkPlugins/$(basename "$installed")>"; done >"$unit"
# shellcheck disable=SC2046
$launcher "$cxx" -std=c++17 -fPIC -fsyntax-only -I"$prefix/include" -I"$include" \
    $(pkg-config --cflags Qt6Core Qt6Network Qt6SerialPort Qt6Gui) "$unit" 2>"$work/compile.log" \
    || { head -20 "$work/compile.log" >&2; fail "the public headers do not compile against the prefix alone"; }

# Exports: the demangled names of the defined dynamic symbols.
nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-f]* +[A-Za-z] +//' >"$work/symbols"
echo "exports: $(wc -l <"$work/symbols") symbols in $(basename "$library")"
for expected in 'zkIOInterface::staticMetaObject' 'zkTcpSocketIOInterface::doSendMsg(' \
    'zkRs485IOInterface::gpioError() const' 'GpioRegisters::GpioRegisters()' 'transmitterOn(QString*)' \
    'AbstractDriver::' 'CommonDriver::' 'DriverProperty_p::sendSync(' 'SspdDriverM1::' 'TempDriverM1::' \
    'Bootloader::loadFirmware(QString const&)' 'BusScanner::' 'ControlUnitDiscovery::' \
    'TemperatureRecycleInterface::' 'AdvancedRelayControl::' 'DriftEstimator::' 'darkPalette()' \
    'availableControlUnits()' 'ZkDriverTypes::registerAll()' 'vtable for CommonDriver'; do
    grep -qF -- "$expected" "$work/symbols" || fail "$expected is not exported"
done
internal='LinkQuietWindow|CallbackTable|RecordMirror|StatusSwitchMirror|PointTableTransfer|zkFrameAssembler|zkPacketDecoder|BootloaderDialogue|ZkMetaTypeRegistry'
if grep -E "(^|for )($internal)\b" "$work/symbols" >"$work/leaks"; then
    head -10 "$work/leaks" >&2
    fail "$(wc -l <"$work/leaks") internal symbols are exported"
fi
# Inline members stay in the programs that use them.
if grep -qF 'zkIOInterface::linkState() const' "$work/symbols"; then
    fail "inline members are exported"
fi

[ "$failures" -eq 0 ] || exit 1
echo "public API: ok"

#!/usr/bin/env bash
# Builds and runs the whole test suite twice: once as shipped, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Any failure or sanitizer
# report fails the run. Then builds the fuzz targets, replays their corpora
# and runs each briefly; a crash fails the run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Most tests spend their time waiting for timers and sockets, not computing:
# twice as many at once as there are cores keeps both cores busy.
tests=$((jobs * 2))

# No debug information in the first build and only line tables in the
# sanitizer build: the same code and checks, and minutes less of compiling.
"$root/scripts/bootstrap.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
# The Tango device-server test starts CORBA servers against a database of its
# own and waits for them with fixed time limits: it runs on its own, after the
# others, so that their load does not eat into those limits.
ctest --test-dir "$root/build" --output-on-failure -j"$tests" -E tst_zktango
ctest --test-dir "$root/build" --output-on-failure -R tst_zktango

"$root/scripts/bootstrap.sh" "$root/build-asan" -DZK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$root/build-asan" --output-on-failure -j"$tests" -E tst_zktango
ctest --test-dir "$root/build-asan" --output-on-failure -R tst_zktango

# Fuzz targets: build with clang, replay every seed corpus, fuzz each briefly.
"$root/fuzz/run-ci.sh" "$root/build-fuzz"

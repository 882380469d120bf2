#!/usr/bin/env bash
# The fuzz stage of CI: builds the fuzz targets with clang (-DZK_FUZZ=ON),
# replays each seed corpus (reproducers of fixed crashes included), then
# fuzzes each target for a few seconds from there into a scratch corpus, so
# the tree is never written. Any crash or broken property fails the run.
#   fuzz/run-ci.sh [build-dir]      ZK_FUZZ_SECONDS per target (default 10)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${ZK_FUZZ_SECONDS:-10}

CC=clang CXX=clang++ "$root/scripts/bootstrap.sh" "$build" -DZK_FUZZ=ON
# The options the targets were written under, whatever the caller exported.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One target: replay its seeds, then fuzz it briefly. Prints one line; on a
# failure the whole log, and a non-zero status.
fuzzOne() {
    local target=$1
    local fuzzer=("$build/fuzz/$target" -artifact_prefix="$scratch/$target-")
    local log="$scratch/$target.log"
    if ! "${fuzzer[@]}" -runs=0 "$root/fuzz/corpus/$target" </dev/null 2>"$log"; then
        echo "fuzz: $target fails on its seed corpus:"; cat "$log"; return 1
    fi
    mkdir -p "$scratch/$target"
    if ! "${fuzzer[@]}" -max_total_time="$seconds" "$scratch/$target" "$root/fuzz/corpus/$target" \
            </dev/null 2>"$log"; then
        echo "fuzz: $target crashed:"; cat "$log"; return 1
    fi
    echo "fuzz: $target $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log")"
}
export -f fuzzOne
export root build seconds scratch

# As many targets at once as there are cores; xargs fails if any target did.
grep -v '^$' "$build/fuzzers.txt" | xargs -P "$(nproc)" -I{} bash -c 'fuzzOne "$1"' _ {}

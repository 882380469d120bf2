#!/usr/bin/env bash
# Builds and runs the whole test suite twice: once as shipped, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Any failure or sanitizer
# report fails the run. Then builds the fuzz targets, replays their corpora
# and runs each briefly; a crash fails the run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/bootstrap.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

"$root/scripts/bootstrap.sh" "$root/build-asan" -DZK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"

# Fuzz targets (clang, libFuzzer): the seed corpus of each, reproducers of
# fixed crashes included, then a few seconds of fuzzing from there into a
# scratch corpus, so the tree is never written.
CC=clang CXX=clang++ "$root/scripts/bootstrap.sh" "$root/build-fuzz" -DZK_FUZZ=ON
fuzz_seconds=${ZK_FUZZ_SECONDS:-10}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
while read -r target; do
    [ -n "$target" ] || continue
    echo "fuzz: $target"
    fuzzer=("$root/build-fuzz/fuzz/$target" -artifact_prefix="$scratch/$target-")
    "${fuzzer[@]}" -runs=0 "$root/fuzz/corpus/$target" </dev/null 2>"$scratch/$target.log" \
        || { cat "$scratch/$target.log"; exit 1; }
    mkdir -p "$scratch/$target"
    "${fuzzer[@]}" -max_total_time="$fuzz_seconds" "$scratch/$target" "$root/fuzz/corpus/$target" </dev/null \
        2>"$scratch/$target.log" || { cat "$scratch/$target.log"; exit 1; }
    grep -o 'stat::number_of_executed_units: [0-9]*\|Done [0-9]* runs in [0-9]* second(s)' "$scratch/$target.log" \
        | tail -n 1 | sed 's/^/    /'
done <"$root/build-fuzz/fuzzers.txt"

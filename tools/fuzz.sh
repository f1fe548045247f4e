#!/usr/bin/env bash
# Runs the fuzz targets for as long as asked, in the checks build.
#
#   tools/fuzz.sh [TARGET|all] [SECONDS] [-- LIBFUZZER-OPTION...]
#
# TARGET is dispatch, update_file or transfer; all (the default) runs every
# target at once, each for SECONDS (default 300). Each target works on its own
# copy of the seeds, build-checks/fuzz-corpus/<target>, which grows from run to
# run; the seeds in tests/fuzz/corpus are never written. Crashing inputs land
# in build-checks/fuzz-artifacts/<target>/ and make the script fail: fix the
# fault, add a unit test and commit the input as a regression-* seed.
# Example: tools/fuzz.sh transfer 600 -- -fork=4
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${QUOR_CHECKS_DIR:-$root/build-checks}"
all_targets=(dispatch update_file transfer)

target="${1:-all}"
seconds="${2:-300}"
shift $(($# < 2 ? $# : 2))
[[ "${1:-}" == "--" ]] && shift
extra=("$@")

if [[ "$target" == all ]]; then
    targets=("${all_targets[@]}")
elif [[ " ${all_targets[*]} " == *" $target "* ]]; then
    targets=("$target")
else
    echo "fuzz: unknown target '$target' (one of: ${all_targets[*]}, all)" >&2
    exit 2
fi
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz: SECONDS must be a whole number" >&2; exit 2; }

"$root/tools/checks-build.sh" "${targets[@]/#/quor_fuzz_}"

pids=()
for t in "${targets[@]}"; do
    corpus="$build/fuzz-corpus/$t"
    artifacts="$build/fuzz-artifacts/$t"
    mkdir -p "$corpus" "$artifacts" "$build/fuzz-logs"
    for seed in "$root/tests/fuzz/corpus/$t/"*; do
        [[ -e "$corpus/${seed##*/}" ]] || cp "$seed" "$corpus/"
    done
    read -r -a options <"$build/tests/fuzz/$t-options.txt"
    echo "fuzz: $t for ${seconds}s, log in $build/fuzz-logs/$t.log"
    "$build/tests/fuzz/quor_fuzz_$t" "${options[@]}" -max_total_time="$seconds" \
        -artifact_prefix="$artifacts/" "${extra[@]}" "$corpus" >"$build/fuzz-logs/$t.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    result=0
    wait "${pids[$i]}" || result=$?
    # The final statistics, or in -fork mode the parent's last progress line.
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/fuzz-logs/$t.log" | grep -o '[0-9]*$' ||
        grep -oE '^#[0-9]+' "$build/fuzz-logs/$t.log" | tr -d '#' || true)
    runs=$(tail -1 <<<"$runs")
    corpus_size=$(find "$build/fuzz-corpus/$t" -type f | wc -l)
    if [[ $result -eq 0 ]]; then
        echo "fuzz: $t: ${runs:-?} runs, corpus $corpus_size inputs, no findings"
    else
        status=1
        echo "fuzz: $t FAILED (exit $result); findings:" >&2
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*invariant broken|artifact_prefix|Test unit written)' \
            "$build/fuzz-logs/$t.log" >&2 || true
    fi
done
exit "$status"

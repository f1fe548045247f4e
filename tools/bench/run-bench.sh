#!/usr/bin/env bash
# Benchmarks the firmware transfer, the start-up and the memory of Quor Manager
# against quor-sim in the MIDI test environment, and prints the tables.
# A benchmark, not a test: it passes or fails nothing and is not part of CI.
#
#   tools/bench/run-bench.sh [--build DIR] [--out DIR] [--runs N] [--bodies "B..."] [--mib N]
#                            [--no-window] [--no-startup] [--baseline DIR] [--usb]
#
#   --build DIR    build tree with the quor-bench target built (default: build-bench), e.g.
#                    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
#                    cmake --build build-bench --target quor-bench
#   --out DIR      where the update files, the raw results and the tables go
#                  (default: DIR/bench-output of the build tree)
#   --runs N       runs of everything, taken in turns; the tables show medians (default 3)
#   --bodies "B.." body sizes of the data messages (default "256 1024 8191": 8191 is
#                  the largest body the app takes, the 8 KiB case)
#   --mib N        size of each update file in MiB (default 1)
#   --no-window    skip the page's own worker under its progress window
#   --no-startup   skip the start-up and memory comparison
#   --baseline DIR also time the app path and the start-up of another build tree (e.g. one
#                  made before a change), in turns with this one, and show both
#   --usb          the synth behind a real USB MIDI link instead (tests/env/midi-env --usb):
#                  quor-sim on the gadget's raw MIDI device, the app on "Quor MIDI 1", and
#                  the minimal sender ("limit") writing the host side's raw MIDI device
#
# Per file it times the app's transfer path (a MidiManager on the sim's ports,
# the real dispatcher and firmware page on a JUCE message thread, runTransfer
# on a worker thread over the worker's own link; then the page's own worker
# under its progress window) and a minimal ack-paced sender on the same kind of
# ports, which stands for what the link allows. Everything runs in one machine
# and the runs alternate, so app and limit see the same (emulated, slow) CPU.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

if [[ ${1:-} == --inside ]]; then
    build=$2 out=$3 runs=$4 bodies=$5 mib=$6 window=$7 startup=$8 usb=$9 baseline=${10:-}
    bench=$build/bench
    raw=$out/raw.txt
    : >"$raw"

    files=()
    for body in $bodies; do
        messages=$(( (mib * 1048576 + body / 2) / body ))
        file=$out/update-$body.syx
        "$build/quor-sim" --make-update-file "$file" --version 1.10 --messages "$messages" --body "$body" >/dev/null
        files+=("$file")
    done

    ports=() limit=()
    if [[ $usb == 1 ]]; then
        host_card=$(awk '/\]: USB-Audio - Quor$/ { print $1; exit }' /proc/asound/cards)
        ports=(--from "Quor MIDI 1" --to "Quor MIDI 1")
        limit=(--raw "hw:$host_card,0,0")
        "$build/quor-sim" --raw-midi "$MIDI_ENV_GADGET_RAWMIDI" >"$out/sim.log" 2>&1 &
    else
        "$build/quor-sim" >"$out/sim.log" 2>&1 &
    fi
    sim=$!
    trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
    for _ in $(seq 400); do
        grep -q '^quor-sim: ready' "$out/sim.log" && break
        sleep 0.05
    done
    grep -q '^quor-sim: ready' "$out/sim.log" || { echo "run-bench: quor-sim did not start" >&2; exit 1; }

    # A program that fails leaves its lines out; the tables show what is missing.
    window_flag=()
    [[ $window == 1 ]] || window_flag=(--no-window)
    for run in $(seq "$runs"); do
        echo "run-bench: run $run of $runs" >&2
        "$bench/quor-bench-transfer" limit "${ports[@]}" "${limit[@]}" "${files[@]}" 2>>"$out/errors.log" |
            sed "s/ run=1 / run=$run /" >>"$raw" || echo "run-bench: the limit sender failed" >&2
        "$bench/quor-bench-transfer" app "${ports[@]}" "${window_flag[@]}" "${files[@]}" 2>>"$out/errors.log" |
            sed "s/ run=1 / run=$run /; s/^memory /memory run=$run /; s/^probe /probe run=$run /" >>"$raw" ||
            echo "run-bench: the app path failed" >&2
        if [[ -n $baseline ]]; then
            "$baseline/bench/quor-bench-transfer" app "${ports[@]}" "${window_flag[@]}" "${files[@]}" 2>>"$out/errors.log" |
                sed "s/ run=1 / run=$run /; s/ mode=/ mode=baseline-/; s/ what=/ what=baseline-/" |
                { grep -v '^memory' || true; } >>"$raw" || echo "run-bench: the baseline's app path failed" >&2
        fi
    done

    if [[ $startup == 1 ]]; then
        startup_of() { # LABEL TITLE COMMAND
            local line
            line=$("$bench/quor-bench-startup" --title "$2" --min-size 1000x600 -- "$3" 2>>"$out/errors.log") &&
                echo "program=$1 $line" >>"$raw" || echo "run-bench: no start-up time for $3" >&2
        }
        for run in $(seq "$runs"); do
            echo "run-bench: start-up $run of $runs" >&2
            startup_of app "Quor Manager" "$build/quor-manager"
            startup_of minimal "Minimal Window" "$bench/quor-bench-minimal-window"
            if [[ -n $baseline ]]; then
                startup_of baseline-app "Quor Manager" "$baseline/quor-manager"
            fi
        done
    fi
    python3 "$here/report.py" "$raw" | tee "$out/tables.txt"
    exit 0
fi

build=$root/build-bench
out=""
runs=3
bodies="256 1024 8191"
mib=1
window=1
startup=1
baseline=""
usb=0
midi_env=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --bodies) bodies=$2; shift 2 ;;
        --mib) mib=$2; shift 2 ;;
        --no-window) window=0; shift ;;
        --no-startup) startup=0; shift ;;
        --baseline) baseline=$(cd "$2" && pwd); shift 2 ;;
        --usb) usb=1; midi_env=(--usb); shift ;;
        -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
        *) echo "run-bench: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
build=$(cd "$build" && pwd)
for program in quor-sim quor-manager bench/quor-bench-transfer bench/quor-bench-startup \
               bench/quor-bench-minimal-window; do
    [[ -x $build/$program ]] || {
        echo "run-bench: no $build/$program; build it: cmake --build $build --target quor-bench" >&2
        exit 2
    }
done
[[ -z $baseline || -x $baseline/bench/quor-bench-transfer ]] ||
    { echo "run-bench: no $baseline/bench/quor-bench-transfer" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ && $mib =~ ^[1-9][0-9]*$ ]] || { echo "run-bench: --runs and --mib want whole numbers" >&2; exit 2; }
out=${out:-$build/bench-output}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The machine sees this one's /tmp afresh: trees kept there are shared in.
shares=(--rw "$out")
for dir in "$build" "$baseline"; do
    [[ $dir == /tmp/* || $dir == /var/tmp/* || $dir == /run/* ]] && shares+=(--rw "$dir")
done
# Transfers of 1 MiB take tens of seconds each on the emulated CPU.
exec "$root/tests/env/midi-env" "${midi_env[@]}" --timeout 7200 "${shares[@]}" -- \
    "$root/tools/with-display.sh" "$0" --inside "$build" "$out" "$runs" "$bodies" "$mib" "$window" "$startup" \
    "$usb" "$baseline"

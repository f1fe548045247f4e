#!/usr/bin/env bash
# Benchmarks the firmware transfer, the start-up and the memory of Quor Manager
# against a stand-in synth in the MIDI test environment, and prints the tables.
# A benchmark, not a test: it passes or fails nothing and is not part of CI.
#
#   tools/bench/run-bench.sh [--build DIR] [--out DIR] [--runs N] [--bodies "B..."] [--mib N]
#                            [--no-window] [--bare-panel] [--no-startup] [--baseline DIR] [--usb] [--sim]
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
#   --bare-panel   time the page's worker with the panel alone, off screen, instead of in the
#                  app's main window with the tooltip window and the X event pump running
#   --no-startup   skip the start-up and memory comparison
#   --baseline DIR also time the app path and the start-up of another build tree (e.g. one
#                  made before a change), in turns with this one, and show both
#   --usb          the synth behind a real USB MIDI link instead (tests/env/midi-env --usb):
#                  the synths on the gadget's raw MIDI device, the app on "Quor MIDI 1", and
#                  the limit on the host side's raw MIDI device
#   --sim          the app's path to quor-sim (the shipped simulator, with its own sending
#                  thread) instead of the limit's synth; then quor-sim checks the bytes
#
# Per file it times the app's transfer path (quor-bench-app: a MidiManager on
# the synth's ports, the real dispatcher and firmware page on a
# JUCE message thread, runTransfer on a worker thread over the worker's own
# link; then the page's own worker under its progress window) and the limit of
# the link (quor-bench-limit: one thread that writes each message whole and
# reads the acknowledgement itself from the same port, to
# quor-bench-limit-synth, which acknowledges inline and logs nothing). On
# program ports the limit is a sequencer client of its own on each side.
# Both go to that synth, so that they differ only in the sender; it prints a
# fingerprint of each update it received, checked against the file. Everything runs in one
# machine and the runs alternate, so app and limit see the same (emulated,
# slow) CPU.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

if [[ ${1:-} == --inside ]]; then
    build=$2 out=$3 runs=$4 bodies=$5 mib=$6 window=$7 startup=$8 usb=$9 sim=${10} baseline=${11:-}
    bench=$build/bench
    raw=$out/raw.txt
    : >"$raw"

    # The update files on the machine's own disk, as a user's are: the output folder is the host's,
    # shared in, where every read of a block would be a round trip to the host.
    files_dir=$(mktemp -d "${TMPDIR:-/tmp}/quor-bench-files.XXXXXX")
    files=()
    for body in $bodies; do
        messages=$(( (mib * 1048576 + body / 2) / body ))
        file=$files_dir/update-$body.syx
        "$build/quor-sim" --make-update-file "$file" --version 1.10 --messages "$messages" --body "$body" >/dev/null
        files+=("$file")
    done

    # One synth at a time owns the ports (the gadget's raw device on the USB path).
    synth=""
    stop_synth() {
        if [[ -n $synth ]]; then
            kill "$synth" 2>/dev/null || true
            wait "$synth" 2>/dev/null || true
            synth=""
        fi
    }
    trap 'stop_synth; rm -rf "$files_dir"' EXIT
    start_synth() { # READY-LINE LOG COMMAND...
        local ready=$1 log=$2
        shift 2
        "$@" >"$log" 2>&1 &
        synth=$!
        for _ in $(seq 400); do
            grep -q "^$ready" "$log" && return 0
            sleep 0.05
        done
        echo "run-bench: $1 did not start" >&2
        cat "$log" >&2
        return 1
    }

    ports=() sim_ports=() limit_port=() limit_synth_port=() sim_port=()
    if [[ $usb == 1 ]]; then
        host_card=$(awk '/\]: USB-Audio - Quor$/ { print $1; exit }' /proc/asound/cards)
        ports=(--from "Quor MIDI 1" --to "Quor MIDI 1")
        sim_ports=("${ports[@]}")
        limit_port=(--raw "hw:$host_card,0,0")
        limit_synth_port=(--raw "$MIDI_ENV_GADGET_RAWMIDI")
        sim_port=(--raw-midi "$MIDI_ENV_GADGET_RAWMIDI")
    else
        ports=(--from "Quor Limit Synth" --to "Quor Limit Synth")
        limit_port=(--port "Quor Limit Synth")
        limit_synth_port=(--port "Quor Limit Synth")
    fi

    # A program that fails leaves its lines out; the tables show what is missing. Every transfer's
    # bytes are checked where they arrive ("verify" lines): by the fingerprints the limit's synth
    # prints, or by quor-sim against the file.
    declare -A expected
    while read -r _ file value; do
        expected[${file#file=}]=${value#value=}
    done < <("$bench/quor-bench-limit" --fingerprint "${files[@]}")
    window_flag=()
    [[ $window == 0 ]] && window_flag=(--no-window)
    [[ $window == bare ]] && window_flag=(--bare-panel)
    limit_synth() { start_synth "quor-bench-limit-synth: ready" "$out/synth.log" \
        "$bench/quor-bench-limit-synth" "${limit_synth_port[@]}"; }
    # The synth's fingerprints, in order, against the files it should have received.
    verify_received() { # MODE RUN FILE...
        local mode=$1 run=$2 i=0 file same received
        shift 2
        mapfile -t received < <(sed -n 's/^received fingerprint=//p' "$out/synth.log")
        for file in "$@"; do
            same=0
            [[ ${received[$i]:-} == "${expected[$file]}" ]] && same=1
            echo "verify mode=$mode file=$file run=$run transfers=1 identical=$same" >>"$raw"
            i=$((i + 1))
        done
    }
    tag() { # RUN PREFIX: numbers the lines of one run, and names another build's
        sed "s/ run=1 / run=$1 /; s/^memory /memory run=$1 /; s/^probe /probe run=$1 /;
             s/ mode=/ mode=$2/; s/ what=/ what=$2/" |
            { [[ -z $2 ]] && cat || grep -v '^memory' || true; }
    }
    app_run() { # PROGRAM MODE-PREFIX RUN FILE...
        local program=$1 prefix=$2 run=$3 args file transferred=()
        shift 3
        local files=("$@")
        [[ $program == */quor-bench-transfer ]] && args=(app) || args=()
        for file in "${files[@]}"; do
            transferred+=("$file")
            [[ $window != 0 ]] && transferred+=("$file")
        done
        if [[ $sim == 0 ]]; then
            limit_synth || return 0
            "$program" "${args[@]}" "${ports[@]}" "${window_flag[@]}" "${files[@]}" 2>>"$out/errors.log" |
                tag "$run" "$prefix" >>"$raw" || echo "run-bench: the ${prefix}app path failed" >&2
            stop_synth
            verify_received "${prefix}app" "$run" "${transferred[@]}"
            return 0
        fi
        # quor-sim checks one file at a time.
        for file in "${files[@]}"; do
            start_synth "quor-sim: ready" "$out/sim.log" "$build/quor-sim" "${sim_port[@]}" \
                --expect-firmware "$file" || continue
            "$program" "${args[@]}" "${sim_ports[@]}" "${window_flag[@]}" "$file" 2>>"$out/errors.log" |
                tag "$run" "$prefix" >>"$raw" || echo "run-bench: the ${prefix}app path failed" >&2
            stop_synth
            local same transfers=1
            [[ $window != 0 ]] && transfers=2
            same=$(grep -c "^quor-sim: .* ($file)\$" "$out/sim.log" || true)
            echo "verify mode=${prefix}app file=$file run=$run transfers=$transfers identical=$same" >>"$raw"
        done
    }
    # File by file, the limit and the app's path one after the other, so that each pair sees
    # about the same load of a shared machine (the tables show medians of the pairs' ratios).
    for run in $(seq "$runs"); do
        echo "run-bench: run $run of $runs" >&2
        for file in "${files[@]}"; do
            if limit_synth; then
                "$bench/quor-bench-limit" "${limit_port[@]}" "$file" 2>>"$out/errors.log" |
                    grep '^result ' | tag "$run" "" >>"$raw" || echo "run-bench: the limit sender failed" >&2
                stop_synth
                verify_received limit "$run" "$file"
            fi
            app_run "$bench/quor-bench-app" "" "$run" "$file"
            if [[ -n $baseline ]]; then
                if [[ -x $baseline/bench/quor-bench-app ]]; then
                    app_run "$baseline/bench/quor-bench-app" baseline- "$run" "$file"
                else
                    app_run "$baseline/bench/quor-bench-transfer" baseline- "$run" "$file"
                fi
            fi
        done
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
sim=0
midi_env=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --bodies) bodies=$2; shift 2 ;;
        --mib) mib=$2; shift 2 ;;
        --no-window) window=0; shift ;;
        --bare-panel) window=bare; shift ;;
        --no-startup) startup=0; shift ;;
        --baseline) baseline=$(cd "$2" && pwd); shift 2 ;;
        --usb) usb=1; midi_env=(--usb); shift ;;
        --sim) sim=1; shift ;;
        -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
        *) echo "run-bench: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
build=$(cd "$build" && pwd)
for program in quor-sim quor-manager bench/quor-bench-app bench/quor-bench-limit bench/quor-bench-limit-synth \
               bench/quor-bench-startup bench/quor-bench-minimal-window; do
    [[ -x $build/$program ]] || {
        echo "run-bench: no $build/$program; build it: cmake --build $build --target quor-bench" >&2
        exit 2
    }
done
[[ -z $baseline || -x $baseline/bench/quor-bench-app || -x $baseline/bench/quor-bench-transfer ]] ||
    { echo "run-bench: no $baseline/bench/quor-bench-app" >&2; exit 2; }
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
    "$usb" "$sim" "$baseline"

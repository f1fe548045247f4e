#!/usr/bin/env bash
# Checks that tests/env/midi-env runs a command where the ALSA sequencer works and
# hands back exactly what the command did: output, error output, arguments
# and exit status. Where the host has no sequencer this boots the machine
# twice (about ten seconds each); set MIDI_ENV_FORCE_VM=1 to check the
# machine on a host that has one.
#
#   tests/env/selftest.sh
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool=$here/midi-env
repo=$(cd "$here/../.." && pwd -P)
cd "$repo" || exit 1

failed=0
pass() { printf 'ok    %s\n' "$1"; }
fail() { printf 'FAIL  %s\n' "$1"; failed=1; }

# Runs the tool; leaves status, stdout and stderr in $st, $out, $err.
scratch=$(mktemp -d) || exit 1
trap 'rm -rf -- "$scratch"' EXIT
run() {
    "$@" > "$scratch/out" 2> "$scratch/err"
    st=$?
    out=$(cat "$scratch/out"; echo .); out=${out%.}
    err=$(cat "$scratch/err"; echo .); err=${err%.}
}

expect_same() { # what, expected, actual
    if [[ "$2" == "$3" ]]; then
        pass "$1"
    else
        fail "$1"
        diff <(printf '%s' "$2") <(printf '%s' "$3") | sed 's/^/      /'
    fi
}

vm=1
if [[ "${MIDI_ENV_FORCE_VM:-0}" != 1 && -c /dev/snd/seq ]] && { : 3<>/dev/snd/seq; } 2>/dev/null; then
    vm=0
fi
echo "midi-env selftest: $([[ $vm == 1 ]] && echo "virtual machine" || echo "host sequencer")"

# --- one run carries every check of the command's own surroundings ------------

# Reports what the command sees, one fact a line, then fails with status 3 so
# that a failing status must come back as it is.
inner='
printf "<%s>\n" "$@"
echo "to stderr" >&2
test -c /dev/snd/seq && echo "seq device" || echo "NO seq device"
if [ "$QUOR_SELFTEST_VM" = 1 ]; then
    ls /dev/snd/midiC*D* >/dev/null 2>&1 && echo "raw midi devices" || echo "NO raw midi devices"
fi
echo "cwd $PWD"
echo "quor ${QUOR_SELFTEST_VALUE-unset}"
echo "display ${DISPLAY-unset}"
for d in "$HOME" "${TMPDIR:-/tmp}" /dev/shm; do
    t=$(mktemp -d "$d/midi-env-check.XXXXXX") && rmdir "$t" || echo "NOT writable: $d"
done
mkdir -p /tmp/.X11-unix && echo "X11 socket folder"
exit 3
'
args=('two  spaces' "it's \"quoted\"" '$HOME `id` *' $'new\nline' '')
t0=$(date +%s%N)
run env QUOR_SELFTEST_VALUE='a b $c' QUOR_SELFTEST_VM=$vm DISPLAY=:77 "$tool" bash -c "$inner" inner "${args[@]}"
t1=$(date +%s%N)

# Only the machine is known to carry snd-virmidi's raw devices and to keep
# DISPLAY out; a desktop runs the command as it is.
expected_display=":77" expected_raw=""
if [[ $vm == 1 ]]; then
    expected_display="unset" expected_raw="raw midi devices
"
fi
expected="<two  spaces>
<it's \"quoted\">
<\$HOME \`id\` *>
<new
line>
<>
seq device
${expected_raw}cwd $repo
quor a b \$c
display $expected_display
X11 socket folder
"
if [[ $st == 3 ]]; then pass "a failing status comes back as it is (3)"; else fail "a failing status comes back as it is (3, got $st)"; fi
expect_same "stdout, arguments, devices and surroundings" "$expected" "$out"
expect_same "stderr comes back apart from stdout" "to stderr
" "$err"

# --- success, and the time from start to result -----------------------------------

t2=$(date +%s%N)
run "$tool" true
t3=$(date +%s%N)
if [[ $st == 0 && -z "$out" && -z "$err" ]]; then
    pass "true gives status 0 and no output"
else
    fail "true gives status 0 and no output (got $st)"
    printf '%s' "$err" | sed 's/^/      /'
fi
tenths() { local d=$(( ($1 - $2) / 100000000 )); printf '%d.%d' $((d / 10)) $((d % 10)); }
printf 'info  start to result: %s s for "true", %s s for the checks above\n' \
    "$(tenths "$t3" "$t2")" "$(tenths "$t1" "$t0")"

# --- first runs in parallel from an empty kernel cache ------------------------------

# ctest starts several machines at once, and on a new machine none of them finds
# an unpacked kernel in the cache: each must boot, whichever of them fills it.
if [[ $vm == 1 ]]; then
    runs=5 rounds=2 cold_failed=0
    for round in $(seq "$rounds"); do
        mkdir -p "$scratch/cold$round"
        pids=()
        for i in $(seq "$runs"); do
            XDG_CACHE_HOME=$scratch/cold$round MIDI_ENV_CPUS=1 MIDI_ENV_MEM=512 \
                "$tool" true > "$scratch/cold$round.$i" 2>&1 &
            pids+=($!)
        done
        for i in "${!pids[@]}"; do
            if ! wait "${pids[$i]}"; then
                cold_failed=$((cold_failed + 1))
                sed 's/^/      /' "$scratch/cold$round.$((i + 1))" | tail -n 5
            fi
        done
    done
    if [[ $cold_failed == 0 ]]; then
        pass "$runs machines started at once from an empty kernel cache all boot ($rounds rounds)"
    else
        fail "$runs machines started at once from an empty kernel cache all boot ($cold_failed of $((runs * rounds)) failed)"
    fi
fi

# --- a command that did not finish is never reported as a success -------------

kver=$(ls -1 /lib/modules 2>/dev/null | sort -V | tail -n1)
head -c 4096 /dev/zero > "$scratch/not-a-kernel"
cases=(
    # status | what | command (run with bash -c, in this folder)
    "124|the time-out stops the command|\"\$tool\" --timeout 2 sh -c 'sleep 30; echo ran'"
    "125|no command given|\"\$tool\""
    "125|a missing kernel|MIDI_ENV_FORCE_VM=1 MIDI_ENV_KERNEL=/nonexistent/vmlinuz \"\$tool\" sh -c 'echo ran'"
    "125|a machine that cannot boot|MIDI_ENV_FORCE_VM=1 MIDI_ENV_KERNEL=\"\$scratch/not-a-kernel\" MIDI_ENV_KVER=$kver \"\$tool\" sh -c 'echo ran'"
)
export tool scratch
for c in "${cases[@]}"; do
    want=${c%%|*}; rest=${c#*|}
    what=${rest%%|*}; cmd=${rest#*|}
    run bash -c "$cmd"
    if [[ $st == "$want" && "$out" != *ran* && "$err" == *midi-env:* ]]; then
        pass "$what: status $want with a reason"
    else
        fail "$what: wanted status $want with a reason and no output, got $st"
        printf '%s%s' "$out" "$err" | tail -n 5 | sed 's/^/      /'
    fi
done

if [[ $failed == 0 ]]; then
    echo "midi-env selftest: passed"
else
    echo "midi-env selftest: FAILED"
fi
exit "$failed"

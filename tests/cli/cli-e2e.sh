#!/usr/bin/env bash
# quor-manager's terminal commands against quor-sim on real MIDI ports, with
# no display: --list-ports, --info, --update completed byte for byte (with the
# sleep lock), answered no, a refused file, a silent synth, Ctrl+C, SIGTERM
# and SIGHUP before the end message, and --receive-dumps, each with its exit status. Needs an ALSA sequencer,
# so run it through tests/env/midi-env (which passes no DISPLAY):
#
#   tests/env/midi-env tests/cli/cli-e2e.sh [BUILD_DIR]
#
# BUILD_DIR holds quor-manager, quor-sim and quor_sleep_watch (default: build). Exits 0 when
# every check passed; otherwise prints the first failure with what was seen.
set -uo pipefail

build=$(cd "${1:-build}" && pwd) || exit 2
app=$build/quor-manager
sim=$build/quor-sim
[[ -x $app && -x $sim && -x $build/quor_sleep_watch ]] ||
    { echo "cli-e2e: no quor-manager, quor-sim and quor_sleep_watch in $build" >&2; exit 2; }
unset DISPLAY WAYLAND_DISPLAY

work=$(mktemp -d)
sim_pid=""
cleanup() {
    [[ -n $sim_pid ]] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "cli-e2e: FAIL: $*" >&2
    for f in sim.out sim.err app.out app.err; do
        [[ -s $work/$f ]] && { echo "--- $f" >&2; tail -n 20 "$work/$f" >&2; }
    done
    exit 1
}
pass() { echo "cli-e2e: ok ($SECONDS s): $*"; }

# Its stdin is $sim_stdin when set (a background job's would be /dev/null).
start_sim() {
    : >"$work/received.log"
    "$sim" --log "$work/received.log" "$@" <"${sim_stdin:-/dev/null}" >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 400); do
        grep -q '^quor-sim: ready' "$work/sim.out" && return 0
        kill -0 "$sim_pid" 2>/dev/null || fail "quor-sim $* ended before it was ready"
        sleep 0.05
    done
    fail "quor-sim $* was not ready within 20 s"
}

stop_sim() {
    [[ -n $sim_pid ]] || return 0
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
}

# run_app STATUS ARGS...: runs quor-manager with stdin from $work/answer (empty unless set)
# and checks its exit status.
run_app() {
    local expected=$1 rc
    shift
    "$app" "$@" <"$work/answer" >"$work/app.out" 2>"$work/app.err"
    rc=$?
    [[ $rc == "$expected" ]] || fail "quor-manager $* ended with status $rc, not $expected"
}

has() { grep -qF -- "$2" "$work/$1" || fail "$1 lacks: $2"; }
firmware_messages() { grep -c '^F0 3E 22 .. 1[567] ' "$work/received.log"; }
end_message_sent() { grep -q '^F0 3E 22 .. 16 ' "$work/received.log"; }

: >"$work/answer"
"$sim" --make-update-file "$work/v1.10.syx" --version 1.10 --messages 24 --body 2000 >/dev/null ||
    fail "cannot make an update file"
# Slow enough for a signal to come well before its end message.
"$sim" --make-update-file "$work/long.syx" --version 1.10 --messages 200 --body 256 >/dev/null ||
    fail "cannot make an update file"

# --- No synth: no port to use, whether named or found by "Quor".
run_app 3 --info
has app.err 'no MIDI input port whose name contains "Quor"'
start_sim
run_app 3 --info --in "Nothing Here"
has app.err "no MIDI input port named 'Nothing Here'"
pass "no port: status 3 and what was missing"

# --- The ports by name, and the synth's system information as the page shows it.
run_app 0 --list-ports
grep -qx '  Quor Sim' "$work/app.out" || fail "--list-ports does not list the input Quor Sim"
grep -qx '  Quor Sim In' "$work/app.out" || fail "--list-ports does not list the output Quor Sim In"
run_app 0 --info --in "Quor Sim" --out "Quor Sim In"
[[ $(tail -n 4 "$work/app.out") == "Quor Software Version: 01.05 Live
Control Panel Firmware Version: 01.02
System Serial Number: 10442000173
FPGA Build Version: 2317" ]] || fail "--info does not print the system information as the page shows it"
pass "--list-ports and --info: status 0"

# --- With a display named, the commands still open no connection to it (nor any other).
DISPLAY=:99 strace -f -qq -e trace=connect -o "$work/trace" "$app" --info >/dev/null 2>&1 ||
    fail "--info under strace did not succeed"
grep -q 'connect(' "$work/trace" && fail "--info opened a connection: $(grep 'connect(' "$work/trace" | head -n 3)"
pass "no X connection with DISPLAY set"

# --- Another device ID gets no reply.
run_app 4 --info --device-id 5
has app.err "No reply from Quor."
pass "no reply: status 4"

# --- A file that is no update is refused with the page's sentence, and nothing is sent.
head -c 4000 /dev/urandom >"$work/random.syx"
run_app 5 --update "$work/random.syx" --yes
has app.err "That doesn't appear to be a Quor Update File."
run_app 5 --update "$work/missing.syx" --yes
[[ $(firmware_messages) == 0 ]] || fail "firmware messages were sent for a refused file"
pass "refused files: status 5, nothing sent"

# --- A no at the question sends nothing.
echo n >"$work/answer"
run_app 6 --update "$work/v1.10.syx"
has app.out "Ready to upgrade from v1.05 to v1.10"
has app.out "Nothing was sent."
[[ $(firmware_messages) == 0 ]] || fail "firmware messages were sent after a no"
: >"$work/answer"
run_app 6 --update "$work/v1.10.syx"
pass "not confirmed (no, or no answer): status 6, nothing sent"

# --- Ctrl+C while the question waits for an answer that never comes.
mkfifo "$work/never"
exec 3<>"$work/never" # a writer that never writes, so the read end stays open
"$app" --update "$work/v1.10.syx" <"$work/never" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
for _ in $(seq 400); do
    grep -qF '[y/N]' "$work/app.out" && break
    sleep 0.05
done
grep -qF '[y/N]' "$work/app.out" || fail "the question was not asked"
kill -INT "$app_pid"
wait "$app_pid"
rc=$?
exec 3>&-
[[ $rc == 7 ]] || fail "Ctrl+C at the question ended with status $rc, not 7"
has app.out "Nothing was sent."
[[ $(firmware_messages) == 0 ]] || fail "firmware messages were sent after Ctrl+C at the question"
pass "Ctrl+C at the question: status 7, nothing sent"
stop_sim

# --- Completed, byte for byte, confirmed at the question; plain lines off a terminal.
start_sim --expect-firmware "$work/v1.10.syx" --exit-after-firmware
# Under a stand-in login manager on the system bus, to see the sleep lock.
echo yes >"$work/answer"
"$build/quor_sleep_watch" "$app" --update "$work/v1.10.syx" <"$work/answer" >"$work/app.out" 2>"$work/app.err"
rc=$?
[[ $rc == 0 ]] || fail "the update ended with status $rc, not 0"
: >"$work/answer"
has app.out "The computer is kept awake until the update is over."
has app.err "sleep-watch: locks 1, held yes, released yes"
has app.out "Update was completed."
has app.out "Sent 100%"
grep -q $'\r' "$work/app.out" && fail "a bar was drawn where stdout is no terminal"
wait "$sim_pid"
rc=$?
sim_pid=""
[[ $rc == 0 ]] || fail "quor-sim ended with $rc: the firmware did not match"
grep -q '^quor-sim: firmware matches: 26 messages' "$work/sim.out" || fail "the sim did not match the firmware"
pass "update completed and matched byte for byte, the computer kept awake: status 0"

# --- A reader of the output that goes away ends nothing: the update completes.
start_sim --expect-firmware "$work/v1.10.syx" --exit-after-firmware
"$app" --update "$work/v1.10.syx" --yes </dev/null 2>"$work/app.err" | true
rc=${PIPESTATUS[0]}
[[ $rc == 0 ]] || fail "with its output gone the update ended with status $rc, not 0"
wait "$sim_pid"
rc=$?
sim_pid=""
[[ $rc == 0 ]] || fail "quor-sim ended with $rc: the firmware did not match"
pass "output gone mid-way: completed all the same"

# --- On a terminal the bar is drawn in place (script gives the program a terminal).
start_sim
script -qec "$app --update $work/v1.10.syx --yes" /dev/null </dev/null >"$work/app.out" 2>&1 ||
    fail "the update on a terminal did not complete"
grep -q $'\r\\[#*\\.*\\] *[0-9]*%' "$work/app.out" || fail "no bar was drawn on the terminal"
grep -q $'\r\\[#\\{40\\}\\] 100%' "$work/app.out" || fail "the bar did not reach 100%"
grep -q '^Sent ' "$work/app.out" && fail "plain progress lines were printed on a terminal"
stop_sim
pass "a bar on a terminal"

# --- A message the synth refuses: its status as the error code.
start_sim --fail-at 3 --status 5
run_app 9 --update "$work/v1.10.syx" --yes
has app.err "The error code returned was 0x05"
end_message_sent && fail "the end message was sent after a refusal"
stop_sim
pass "refused by the synth: status 9 and its code"

# --- A synth that stops acknowledging: the update ends, the end message never goes.
start_sim --no-acks-from 5
run_app 8 --update "$work/v1.10.syx" --yes
has app.err "The error code returned was 0xfe"
end_message_sent && fail "the end message was sent to a silent synth"
stop_sim
pass "silent synth: status 8, no end message"

# --- Ctrl+C, SIGTERM and a hang-up mid-update: cancelled, the end message never sent.
for signal in INT TERM HUP; do
    start_sim --ack-delay 20
    "$app" --update "$work/long.syx" --yes </dev/null >"$work/app.out" 2>"$work/app.err" &
    app_pid=$!
    for _ in $(seq 400); do
        (($(firmware_messages) >= 5)) && break
        sleep 0.05
    done
    (($(firmware_messages) >= 5)) || fail "the update did not get going"
    kill "-$signal" "$app_pid"
    wait "$app_pid"
    rc=$?
    [[ $rc == 7 ]] || fail "SIG$signal mid-update ended with status $rc, not 7"
    has app.err "Update was cancelled"
    has app.err "The end message was not sent"
    sleep 0.5
    end_message_sent && fail "the end message was sent after SIG$signal"
    (($(firmware_messages) < 201)) || fail "every message was sent after SIG$signal"
    stop_sim
    pass "SIG$signal before the end message: status 7, end message never sent"
done

# --- Recording dumps: a folder that cannot be written is refused before listening; with no dump
# nothing is written; dumps typed into the sim end up in the file byte for byte as the app took
# them (the damaged slot dump left out), saved at Ctrl+C.
run_app 10 --receive-dumps /sys/quor-memory.syx --seconds 1
has app.err "cannot write beside /sys/quor-memory.syx"
grep -q "Recording" "$work/app.out" && fail "it listened though the file could not be written"
pass "--receive-dumps into a folder that cannot be written: status 10 at once"

start_sim
run_app 4 --receive-dumps "$work/none.syx" --seconds 1
has app.err "nothing came from Quor, so no file was written"
[[ -e $work/none.syx ]] && fail "a file was written with nothing received"
ls -A "$work" | grep -q 'quor-write-check' && fail "the write check left its file"
stop_sim
pass "--receive-dumps with nothing sent: status 4, no file"

mkfifo "$work/commands"
exec 7<>"$work/commands"
sim_stdin=$work/commands start_sim --sent "$work/sent.syx"
"$app" --receive-dumps "$work/memory.syx" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
for _ in $(seq 400); do
    grep -q "Ctrl+C ends the recording" "$work/app.out" && break
    sleep 0.05
done
printf 'slots 0-3\nbad-slot 2\ndump all\n' >&7
for _ in $(seq 600); do
    grep -q "Received: 128 of 128 slots, 128 names, the edit buffer" "$work/app.out" && break
    sleep 0.05
done
kill -INT "$app_pid"
wait "$app_pid"
rc=$?
app_pid=""
[[ $rc == 0 ]] || fail "--receive-dumps stopped by Ctrl+C ended with status $rc, not 0"
stop_sim
exec 7>&-
has app.out "Saved 265 messages"
python3 - "$work/sent.syx" "$work/memory.syx" <<'PY' || fail "the saved file is not what the sim sent, less the damaged dump"
import sys
sent = open(sys.argv[1], "rb").read()
messages, start = [], 0
while (end := sent.find(b"\xf7", start)) >= 0:
    messages.append(sent[start:end + 1])
    start = end + 1
good = [m for m in messages if not (m[4] == 0x41 and sum(m[8:136]) & 0x7F != m[136])]
sys.exit(0 if len(good) == len(messages) - 1 and open(sys.argv[2], "rb").read() == b"".join(good) else 1)
PY
pass "--receive-dumps: dumps typed into the sim saved byte for byte at Ctrl+C, the damaged one left out"

echo "cli-e2e: all passed"

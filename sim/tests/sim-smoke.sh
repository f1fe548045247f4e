#!/usr/bin/env bash
# End-to-end check of quor-sim on real MIDI ports: requests and their replies,
# dumps, and firmware transfers sent through the app's own transfer loop by
# quor-sim-probe. Needs an ALSA sequencer, so run it through tests/env/midi-env:
#
#   tests/env/midi-env sim/tests/sim-smoke.sh [BUILD_DIR]
#
# BUILD_DIR holds quor-sim and quor-sim-probe (default: build). Exits 0 when
# every check passed; otherwise prints the first failure with what was seen.
set -uo pipefail

build=$(cd "${1:-build}" && pwd) || exit 2
sim=$build/quor-sim
probe=$build/quor-sim-probe
[[ -x $sim && -x $probe ]] || { echo "sim-smoke: no quor-sim and quor-sim-probe in $build" >&2; exit 2; }

work=$(mktemp -d)
sim_pid=""
cleanup() {
    [[ -n $sim_pid ]] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "sim-smoke: FAIL: $*" >&2
    for f in sim.out sim.err probe.out probe.err; do
        [[ -s $work/$f ]] && { echo "--- $f" >&2; tail -n 20 "$work/$f" >&2; }
    done
    exit 1
}
pass() { echo "sim-smoke: ok: $*"; }

# Its stdin is $sim_stdin when set (a background job's would be /dev/null).
start_sim() {
    "$sim" "$@" <"${sim_stdin:-/dev/null}" >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 400); do
        grep -q '^quor-sim: ready' "$work/sim.out" && return 0
        kill -0 "$sim_pid" 2>/dev/null || fail "quor-sim $* ended before it was ready"
        sleep 0.05
    done
    fail "quor-sim $* was not ready within 20 s"
}

# Waits for the sim to end (after SIGTERM, or by itself) and checks its exit status.
end_sim() {
    local expected=$1 signal=${2:-TERM} rc
    [[ $signal == none ]] || kill "-$signal" "$sim_pid"
    for _ in $(seq 400); do
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$sim_pid" 2>/dev/null && fail "quor-sim did not end"
    wait "$sim_pid"
    rc=$?
    sim_pid=""
    [[ $rc == "$expected" ]] || fail "quor-sim ended with status $rc, not $expected"
}

run_probe() {
    "$probe" "$@" >"$work/probe.out" 2>"$work/probe.err"
}

info_request="F0 3E 22 11 34 00 00 00 F7"

# --- Requests: replies byte for byte, a request for another device unanswered,
# and the log holding every message received.
start_sim --log "$work/received.log"
run_probe --replies 3 "F0 3E 22 12 34 00 00 00 F7" "$info_request" "F0 3E 22 11 38 00 00 00 F7" \
    "F0 3E 22 11 22 00 01 02 F7" || fail "the probe did not get three replies"
expected="F0 3E 22 11 54 00 00 00 00 00 00 00 00 00 02 00 00 00 03 00 02 02 00 02 05 02 00 00 46 17 F7
F0 3E 22 11 58 00 00 00 01 00 04 04 02 00 00 00 01 07 03 F7
F0 3E 22 11 42 00 01 02 42 69 74 74 65 72 20 56 6F 69 63 65 73 20 42 30 30 32 20 20 20 20 67 F7"
[[ $(cat "$work/probe.out") == "$expected" ]] || fail "replies differ from: $expected"
end_sim 0
[[ $(cat "$work/received.log") == "F0 3E 22 12 34 00 00 00 F7
$info_request
F0 3E 22 11 38 00 00 00 F7
F0 3E 22 11 22 00 01 02 F7" ]] || fail "the log is not the four messages sent: $(cat "$work/received.log")"
pass "system information, serial number and patch name replies; other devices ignored; log"

# --- Dumps on SIGUSR1: the edit buffer, then the 128 slots in order. The
# signal goes out once the probe's first reply shows it is listening.
start_sim --release beta
run_probe --replies 130 --timeout 10000 "$info_request" &
probe_pid=$!
for _ in $(seq 200); do
    [[ -s $work/probe.out ]] && break
    sleep 0.05
done
kill -USR1 "$sim_pid"
wait "$probe_pid" || fail "the probe did not get the 129 dumps"
awk 'NR == 1 && $26 != "01" { exit 1 }
     NR == 2 && substr($0, 1, 23) != "F0 3E 22 11 40 00 7F 00" { exit 1 }
     NR >= 3 && (substr($0, 1, 20) != "F0 3E 22 11 41 00 00" || $8 != sprintf("%02X", NR - 3)) { exit 1 }
     END { if (NR != 130) exit 1 }' "$work/probe.out" || fail "dumps out of order or malformed"
end_sim 0
pass "release kind, edit buffer and slot dumps on SIGUSR1"

# --- Commands typed on its input: a range of slots and a damaged slot dump,
# and everything it sent kept as a .syx file, byte for byte.
mkfifo "$work/commands"
exec 7<>"$work/commands"
sim_stdin=$work/commands start_sim --sent "$work/sent.syx"
run_probe --replies 4 --timeout 10000 "$info_request" &
probe_pid=$!
for _ in $(seq 200); do
    [[ -s $work/probe.out ]] && break
    sleep 0.05
done
printf 'slots 2-3\nbad-slot 7\nslots 9-3\n' >&7
wait "$probe_pid" || fail "the probe did not get two slot dumps and a damaged one"
awk 'NR == 2 && $8 != "02" { exit 1 }
     NR == 3 && $8 != "03" { exit 1 }
     NR == 4 && $8 != "07" { exit 1 }' "$work/probe.out" || fail "not slots 2, 3 and 7"
end_sim 0
exec 7>&-
rm -f "$work/commands"
grep -q "unknown command 'slots 9-3'" "$work/sim.err" || fail "a backwards range was not refused"
sent_hex=$(python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
for m in data.split(b"\xf7")[:-1]:
    print(" ".join("%02X" % b for b in m + b"\xf7"))' "$work/sent.syx")
[[ $sent_hex == "$(cat "$work/probe.out")" ]] || fail "the sent file is not what arrived: $sent_hex"
python3 - "$work/probe.out" <<'PY' || fail "slot 7's dump should fail its checksum alone"
import sys
lines = [bytes.fromhex(l) for l in open(sys.argv[1]).read().split("\n") if l]
ok = [sum(m[8:136]) & 0x7F == m[136] for m in lines[1:]]
sys.exit(0 if ok == [True, True, False] else 1)
PY
pass "slots by range and a damaged slot dump typed on its input; what it sent kept byte for byte"

# --- A firmware round trip: every message acknowledged, the file matched byte
# for byte, and the file's version reported afterwards. The largest body a
# file may hold, so the probe's sending is shown to carry any message whole.
"$sim" --make-update-file "$work/v1.10.syx" --version 1.10 --messages 24 --body 8191 >/dev/null ||
    fail "cannot make an update file"
start_sim --expect-firmware "$work/v1.10.syx"
run_probe --send-update "$work/v1.10.syx" || fail "the transfer did not complete"
grep -q 'transfer completed: 26 messages' "$work/probe.out" || fail "unexpected transfer report"
grep -q '^quor-sim: firmware matches: 26 messages' "$work/sim.out" || fail "the sim did not match the firmware"
run_probe --replies 1 "$info_request" || fail "no system information after the update"
[[ $(cut -d' ' -f23-25 "$work/probe.out") == "00 02 10" ]] || fail "software version is not 1.10 after the update"
end_sim 0
pass "firmware round trip of 26 messages with 8191-byte bodies, then version 1.10"

# --- A different file is caught: the sim exits by itself with status 3 and
# names the first differing byte (the version's minor byte).
"$sim" --make-update-file "$work/v1.11.syx" --version 1.11 --messages 24 --body 2000 >/dev/null ||
    fail "cannot make an update file"
start_sim --expect-firmware "$work/v1.10.syx" --exit-after-firmware
run_probe --send-update "$work/v1.11.syx" || fail "the transfer did not complete"
end_sim 3 none
grep -q 'firmware differs: message 1 (1 = start message), byte 13' "$work/sim.err" ||
    fail "the difference is not explained"
pass "a different file ends the sim with status 3 and the first difference"

# --- A refused message stops the transfer with its status, and the version stays.
start_sim --fail-at 3 --status 5
run_probe --send-update "$work/v1.10.syx" && fail "the transfer went through a refusal"
grep -q 'transfer refused with status 5: 3 messages' "$work/probe.out" || fail "unexpected transfer report"
run_probe --replies 1 "$info_request" || fail "no system information after the refusal"
[[ $(cut -d' ' -f23-25 "$work/probe.out") == "00 02 05" ]] || fail "the software version changed"
end_sim 0
pass "a refused message ends the transfer with status 5; version unchanged"

# --- Faults counted within each update meet a retry too.
start_sim --every-update --fail-at 2 --status 7
for attempt in 1 2; do
    run_probe --send-update "$work/v1.10.syx" && fail "attempt $attempt went through a refusal"
    grep -q 'transfer refused with status 7: 2 messages' "$work/probe.out" ||
        fail "unexpected report for attempt $attempt"
done
end_sim 0
pass "with --every-update a retry is refused at the same message"

# --- Without acknowledgements the transfer times out, while requests are still answered.
start_sim --no-acks-from 2
run_probe --send-update "$work/v1.10.syx" && fail "the transfer went through without acknowledgements"
grep -q 'transfer no acknowledgement: 2 messages' "$work/probe.out" || fail "unexpected transfer report"
grep -q '^quor-sim: no acknowledgements from firmware message 2 on' "$work/sim.out" || fail "the sim did not say"
run_probe --replies 1 "$info_request" || fail "no system information without acknowledgements"
end_sim 0
pass "--no-acks-from stops the acknowledgements only"

# --- After the end message: a restart is silent for its time, then answers
# with the new version (or the old one with --keep-old-version).
for case in "1.10:" "1.05:--keep-old-version"; do
    version=${case%%:*} fault=${case#*:}
    start_sim --restart 2000 $fault
    run_probe --send-update "$work/v1.10.syx" || fail "the transfer did not complete ($case)"
    run_probe --replies 1 --timeout 500 "$info_request" && fail "it answered while restarting ($case)"
    grep -q '^quor-sim: restarting, silent for 2000 ms' "$work/sim.out" || fail "the sim did not say it restarts"
    for _ in $(seq 100); do
        grep -q '^quor-sim: powered on' "$work/sim.out" && break
        sleep 0.05
    done
    grep -q "^quor-sim: powered on, software v$version" "$work/sim.out" || fail "not back on after 2 s ($case)"
    run_probe --replies 1 "$info_request" || fail "no answer after the restart ($case)"
    [[ $(cut -d' ' -f23-25 "$work/probe.out") == "00 02 ${version#1.}" ]] ||
        fail "not version $version after the restart: $(cat "$work/probe.out")"
    end_sim 0
done
pass "--restart: silent, then the new version; with --keep-old-version the old one"

# --- Shut down after the update: nothing until 'power on' is typed.
mkfifo "$work/commands"
exec 3<>"$work/commands"
sim_stdin=$work/commands start_sim --shut-down
run_probe --send-update "$work/v1.10.syx" || fail "the transfer did not complete before shutting down"
run_probe --replies 1 --timeout 1500 "$info_request" && fail "it answered while shut down"
echo "power on" >&3
run_probe --replies 1 --timeout 3000 "$info_request" || fail "no answer after power on"
[[ $(cut -d' ' -f23-25 "$work/probe.out") == "00 02 10" ]] || fail "not version 1.10 after power on"
echo "shut down" >&3
for _ in $(seq 200); do
    (( $(grep -c '^quor-sim: shut down' "$work/sim.out") >= 2 )) && break
    sleep 0.05
done
run_probe --replies 1 --timeout 1000 "$info_request" && fail "it answered after 'shut down'"
end_sim 0
exec 3>&-
pass "--shut-down: silent until 'power on'; 'shut down' typed silences it too"

#!/usr/bin/env bash
# quor-sim-probe checks an update file before it looks for ports: a missing or
# refused file is what it says, on a machine with or without a MIDI system.
# Usage: probe-file-check.sh BUILD_DIR
set -uo pipefail
probe="$1/quor-sim-probe"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

expect() { # WHAT FILE EXPECTED_STDERR
    local err status
    err=$("$probe" --timeout 100 --send-update "$2" 2>&1 >/dev/null)
    status=$?
    if [[ $status == 1 && "$err" == "$3" ]]; then
        echo "ok   $1"
    else
        echo "FAIL $1: status $status, stderr: $err"
        failures=$((failures + 1))
    fi
}

printf '[Patch]\nname=Warm Pad\n' >"$dir/patch.syx"
: >"$dir/empty.syx"
expect "a missing file" "$dir/missing.syx" "quor-sim-probe: $dir/missing.syx: no such file"
expect "a folder" "$dir" "quor-sim-probe: $dir: not a file"
expect "a text file" "$dir/patch.syx" \
    "quor-sim-probe: $dir/patch.syx is refused. It is not a Quor update file at all: it does not begin with a firmware start message (F0 3E 22 .. 15)."
expect "an empty file" "$dir/empty.syx" "quor-sim-probe: $dir/empty.syx is refused. The file is empty."
exit $((failures > 0))

#!/usr/bin/env bash
# The synth on a real USB MIDI link, in one boot of tests/env/midi-env --usb: the
# real app's update end to end first, then the send layer's tests, whose last
# one pulls the plug for good.
#
#   usb-suite.sh BUILD_DIR MIDI_TESTS E2E_OUTPUT
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$1 tests=$2 out=$3
status=0
python3 "$here/../e2e/run_e2e.py" "$build" "$out" --only usb_ || status=1
"$tests" --gtest_filter='UsbMidi.*' || status=1
exit "$status"

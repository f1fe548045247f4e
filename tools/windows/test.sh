#!/usr/bin/env bash
# Runs the Windows build (tools/windows/build.sh) under Wine: its core tests,
# and the real program's window on an X display (tests/gui/test_wine_window.py,
# screenshot in the build directory's screenshots/). Then the program against
# quor-sim in the MIDI test machine (tests/gui/test_wine_midi.py), with the
# Linux build's quor-sim ($QUOR_BUILD_DIR or build/, built here if missing);
# its screenshots and records go to the build directory's wine-midi/.
#
#   tools/windows/test.sh [CTEST-ARG...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${QUOR_WIN_BUILD_DIR:-$root/build-win}"
linux_build="${QUOR_BUILD_DIR:-$root/build}"
jobs="${QUOR_JOBS:-$(nproc)}"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@" || status=$?

# The Linux build's quor-sim, made or brought up to date (nothing to do after tools/test.sh).
[[ -f "$linux_build/CMakeCache.txt" ]] ||
    cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_BUILD_TESTS=ON >/dev/null
cmake --build "$linux_build" -j "$jobs" --target quor-sim >/dev/null
# The machine shares the host's root read-only and Wine writes to its prefix:
# each run gets a fresh copy of the build's prefix, made here before the
# machine starts (wine.sh makes the prefix itself on first use).
out=$build/wine-midi
rm -rf "$out"
mkdir -p "$out"
"$root/tools/windows/wine.sh" "$build/wine" cmd.exe /c exit
cp -a "$build/wine" "$out/prefix"
began=$SECONDS
"$root/tests/env/midi-env" --timeout 300 --rw "$out" -- "$root/tools/with-display.sh" \
    python3 "$root/tests/gui/test_wine_midi.py" "$out/prefix" "$build/quor-manager.exe" \
    "$linux_build/quor-sim" "$out" || status=$?
echo "wine_midi: $((SECONDS - began)) s"
rm -rf "$out/prefix"
exit "$status"

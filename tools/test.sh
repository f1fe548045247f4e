#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Exits non-zero on any failure, in either build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

"$root/tools/install-deps.sh"

build="${QUOR_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"

status=0
"$root/tools/with-display.sh" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 1500 || status=$?

# The Windows build (MinGW-w64): its core tests and the real program's window
# under Wine (tools/windows/). QUOR_SKIP_WINDOWS=1 leaves it out of a local run.
if [[ "${QUOR_SKIP_WINDOWS:-0}" != 1 ]]; then
    { "$root/tools/windows/build.sh" && "$root/tools/windows/test.sh"; } || status=$?
fi

# The build against JUCE 8 in a Debian 13 root (made once and cached): its core,
# app and window tests under Xvfb (tools/debian13-test.sh). QUOR_SKIP_DEBIAN13=1
# leaves it out of a local run.
if [[ "${QUOR_SKIP_DEBIAN13:-0}" != 1 ]]; then
    "$root/tools/debian13-test.sh" || status=$?
fi

# The checks build: the unit tests under ASan/UBSan, the transfer worker under
# TSan and a bounded run of each fuzz target (cmake/QuorChecks.cmake).
# QUOR_SKIP_CHECKS=1 leaves it out of a local run.
if [[ "${QUOR_SKIP_CHECKS:-0}" != 1 ]]; then
    "$root/tools/checks-build.sh"
    "$root/tools/with-display.sh" ctest --test-dir "${QUOR_CHECKS_DIR:-$root/build-checks}" -L checks \
        --output-on-failure -j "$jobs" --timeout 1500 || status=$?
fi
exit "$status"

#!/usr/bin/env bash
# Runs the Windows build (tools/windows/build.sh) under Wine: its core tests,
# and the real program's window on an X display (tests/gui/test_wine_window.py,
# screenshot in the build directory's screenshots/).
#
#   tools/windows/test.sh [CTEST-ARG...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${QUOR_WIN_BUILD_DIR:-$root/build-win}"
jobs="${QUOR_JOBS:-$(nproc)}"

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@"

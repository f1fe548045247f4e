#!/usr/bin/env bash
# Builds Quor Manager for 64-bit Windows with Debian's MinGW-w64, and its
# core tests: quor-manager.exe and tests/quor_core_tests.exe in the build
# directory, $QUOR_WIN_BUILD_DIR or build-win in the repository. Installs
# what is missing (tools/install-deps.sh --windows) and builds the libraries
# Debian does not ship for MinGW once (tools/windows/deps.sh, kept in the
# build directory).
#
#   tools/windows/build.sh [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${QUOR_WIN_BUILD_DIR:-$root/build-win}"
jobs="${QUOR_JOBS:-$(nproc)}"

"$root/tools/install-deps.sh" --windows
QUOR_JOBS="$jobs" "$root/tools/windows/deps.sh" "$build/deps"

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$build/deps/prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQUOR_BUILD_TESTS=ON -DQUOR_BUILD_SIM=OFF >/dev/null
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(all)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

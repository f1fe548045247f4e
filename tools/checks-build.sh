#!/usr/bin/env bash
# Configures and builds the checks build: Debian's clang, the framework
# compiled once without sanitizers, and the project's code, its unit tests
# and the fuzz targets under ASan/UBSan and TSan (cmake/QuorChecks.cmake).
#
#   tools/checks-build.sh [TARGET...]    default target: quor_checks (everything)
#
# The directory is $QUOR_CHECKS_DIR, or build-checks in the repository.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${QUOR_CHECKS_DIR:-$root/build-checks}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUOR_CHECKS=ON -DQUOR_BUILD_TESTS=OFF -DQUOR_BUILD_SIM=OFF >/dev/null
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(quor_checks)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

#!/usr/bin/env bash
# Installs what is missing, builds and starts Quor Manager.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/tools/install-deps.sh" --run

build="${QUOR_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target QuorManager
exec "$build/quor-manager"

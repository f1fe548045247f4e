#!/usr/bin/env bash
# Installs what is missing, builds Quor Manager, quor-sim and quor-sim-probe, and starts Quor Manager.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/tools/install-deps.sh" --run

build="${QUOR_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_BUILD_TESTS=OFF >/dev/null
# The simulated synth and its probe too: the README's walk-through starts with build/quor-sim,
# and `cmake --install` installs all three.
cmake --build "$build" -j "$(nproc)" --target QuorManager quor-sim quor-sim-probe
exec "$build/quor-manager" "$@"

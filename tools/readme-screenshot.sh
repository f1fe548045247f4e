#!/usr/bin/env bash
# Remakes the README's screenshot (resources/screenshots/firmware-upgrade.png): the real
# window against quor-sim under Xvfb, in the MIDI test environment. Run it after a change to
# the window's look, from a built tree, and commit the picture.
#
#   tools/readme-screenshot.sh [BUILD_DIR]      default: build
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[[ -x "$build/quor-manager" && -x "$build/quor-sim" ]] || {
    echo "readme-screenshot: no quor-manager and quor-sim in $build: build first" >&2
    exit 1
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$root/tests/env/midi-env" --timeout 600 --rw "$out" -- \
    "$root/tools/with-display.sh" python3 "$root/tools/readme_screenshot.py" "$build" "$out/shot.png"
mkdir -p "$root/resources/screenshots"
cp "$out/shot.png" "$root/resources/screenshots/firmware-upgrade.png"
echo "readme-screenshot: resources/screenshots/firmware-upgrade.png"

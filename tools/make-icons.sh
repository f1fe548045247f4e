#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG into resources/icons/hicolor/.
# Run it after changing the SVG and commit the results (the build does not need the renderer).
#   needs: rsvg-convert (librsvg2-bin)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
icons="$root/resources/icons"
svg="$icons/com.pellmark.QuorManager.svg"

for size in 16 22 24 32 48 64 128 256 512; do
    dir="$icons/hicolor/${size}x${size}/apps"
    mkdir -p "$dir"
    rsvg-convert --width "$size" --height "$size" --output "$dir/com.pellmark.QuorManager.png" "$svg"
done
echo "make-icons: rendered $(ls "$icons"/hicolor | wc -l) sizes from $svg"

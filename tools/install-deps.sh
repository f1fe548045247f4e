#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Quor Manager need.
# Idempotent: when everything is present it only checks and returns.
# Works as root, or through sudo for an ordinary user.
#
#   tools/install-deps.sh            build + run + test packages
#   tools/install-deps.sh --run      only what building and running the app needs
set -euo pipefail

build_and_run=(
    build-essential cmake pkg-config
    juce-modules-source
    libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxext-dev libxcursor-dev
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
    zenity
)
testing=(
    libgtest-dev
    xvfb twm xdotool x11-utils imagemagick python3 libxdamage-dev
    clang libclang-rt-14-dev
    qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils
)

wanted=("${build_and_run[@]}")
if [[ "${1:-}" != "--run" ]]; then
    wanted+=("${testing[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "install-deps: all ${#wanted[@]} packages are present"
    exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done"

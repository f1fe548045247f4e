#!/usr/bin/env bash
# Installs the packages that building, testing, packaging and running Quor Manager need,
# on Debian 12 or later and on Ubuntu 24.04 LTS or later (apt-based).
# Idempotent: when everything is present it only checks and returns.
# Works as root, or through sudo for an ordinary user.
#
#   tools/install-deps.sh            build + run + test packages (Linux)
#   tools/install-deps.sh --run      only what building and running the app needs
#   tools/install-deps.sh --windows  only what the Windows build and its run under Wine need
#
# Where the distributions name a package differently, the first name that is installed or
# that apt offers is taken: the clang runtime of the clang version apt installs, and the
# distribution's kernel image for the MIDI test environment.
set -euo pipefail

build_and_run=(
    build-essential cmake pkg-config
    juce-modules-source
    libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxext-dev libxcursor-dev
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
    libdbus-1-dev
    zenity
)
testing=(
    libgtest-dev dbus-daemon strace
    xvfb twm xdotool x11-utils imagemagick python3 libxdamage-dev
    clang
    qemu-system-x86 busybox-static cpio xz-utils zstd
    debootstrap debian-archive-keyring
    desktop-file-utils appstream lintian
    debootstrap debian-archive-keyring
)

# The Windows build (tools/windows/): the MinGW-w64 cross compiler, Wine to
# run its tests, and dpkg-dev for unpacking the source packages of libpng and
# libjpeg, which Debian does not ship for MinGW.
windows=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    wine64 dpkg-dev
    cmake googletest xvfb xdotool x11-utils imagemagick python3
)

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
    if [[ $updated -eq 0 ]]; then
        if [[ ${#as_root[@]} -gt 0 ]] && ! command -v sudo >/dev/null; then
            echo "install-deps: need root or sudo to run apt-get" >&2
            exit 1
        fi
        "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
        updated=1
    fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

offered() {
    local candidate
    candidate=$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}')
    [[ -n "$candidate" && "$candidate" != "(none)" ]]
}

# The first of the names that is installed, else the first that apt offers (looked up again
# after an update of the package lists when none is offered yet).
first_of() {
    local name
    for name in "$@"; do
        installed "$name" && { echo "$name"; return; }
    done
    for pass in 1 2; do
        for name in "$@"; do
            offered "$name" && { echo "$name"; return; }
        done
        [[ $pass -eq 1 ]] && apt_update >&2
    done
    echo "install-deps: apt offers none of: $*" >&2
    exit 1
}

# The major version of the clang that the clang package brings (clang-14 on Debian 12,
# clang-18 on Ubuntu 24.04), for its sanitizer and fuzzer runtime.
clang_major() {
    local version=""
    if command -v clang >/dev/null; then
        version=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
    fi
    if [[ -z "$version" ]]; then
        offered clang || apt_update >&2
        version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n1)
    fi
    [[ -n "$version" ]] || { echo "install-deps: cannot tell which clang apt installs" >&2; exit 1; }
    echo "$version"
}

case "${1:-}" in
    --run) wanted=("${build_and_run[@]}") ;;
    --windows) wanted=("${windows[@]}") ;;
    *) wanted=("${build_and_run[@]}" "${testing[@]}") ;;
esac
if [[ -z "${1:-}" ]]; then
    major=$(clang_major)
    # Newer clang packages carry the runtime apart; older ones inside libclang-common.
    wanted+=("$(first_of "libclang-rt-$major-dev" "libclang-common-$major-dev")")
    wanted+=("$(first_of linux-image-amd64 linux-image-generic)")
fi

missing=()
for pkg in "${wanted[@]}"; do
    installed "$pkg" || missing+=("$pkg")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "install-deps: all ${#wanted[@]} packages are present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
apt_update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done"

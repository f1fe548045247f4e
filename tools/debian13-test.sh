#!/usr/bin/env bash
# Builds Quor Manager against the framework Debian 13 ships (JUCE 8) in a
# Debian 13 root, and runs there the tests that need no MIDI test machine
# (the core tests, the app's component tests and the real window under Xvfb);
# then the .deb built there is installed in the root, started and removed.
#
#   tools/debian13-test.sh             root (made once), build, tests
#   tools/debian13-test.sh --root      only make sure the root is there
#   tools/debian13-test.sh -- CMD...   run CMD in the root (source tree bound in)
#
# The root is cached in $QUOR_DEBIAN13_ROOT (default ~/.cache/quor-manager/debian-roots/trixie-build)
# and made by tools/debian-root.sh from Debian's archive; the build tree is
# build-debian13 in the repository ($QUOR_DEBIAN13_BUILD). Needs root or sudo.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
debroot=${QUOR_DEBIAN13_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/quor-manager/debian-roots/trixie-build}
build=${QUOR_DEBIAN13_BUILD:-$root/build-debian13}
jobs=${QUOR_JOBS:-$(nproc)}

# What the build, the tests without MIDI and the package need there.
packages=(
    build-essential cmake pkg-config
    juce-modules-source
    libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxext-dev libxcursor-dev
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev libdbus-1-dev
    fonts-dejavu-core
    libgtest-dev dbus-daemon
    xvfb twm xfonts-base xfonts-75dpi xdotool x11-utils imagemagick python3 libxdamage-dev
    dpkg-dev file
)

"$root/tools/debian-root.sh" trixie "$debroot" "${packages[@]}"
case "${1:-}" in
    --root) exit 0 ;;
    --) shift
        mkdir -p "$build"
        exec "$root/tools/debian-root-run.sh" "$debroot" --bind "$root" -- "$@" ;;
esac

mkdir -p "$build"
# The run installs its package into the shared root and removes it again: one
# run at a time uses the root (another test command on this machine waits).
exec 7>"$debroot.use.lock"
flock 7
exec "$root/tools/debian-root-run.sh" "$debroot" --bind "$root" -- bash -c '
    set -euo pipefail
    src=$1 build=$2 jobs=$3
    cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_BUILD_TESTS=ON >/dev/null
    cmake --build "$build" -j "$jobs"
    status=0
    QUOR_FORCE_XVFB=1 "$src/tools/with-display.sh" \
        ctest --test-dir "$build" -LE "midi|package" --output-on-failure -j "$jobs" --timeout 600 || status=$?
    # The package built here installs with apt and its program opens its window;
    # removed again, so the cached root stays as it was made.
    rm -rf "$build/packages"
    cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >"$build/cpack.log" 2>&1 ||
        { cat "$build/cpack.log"; exit 1; }
    trap "apt-get purge -y -qq quor-manager >/dev/null 2>&1 || true" EXIT
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "$build"/packages/quor-manager_*.deb >"$build/apt.log" 2>&1 || { cat "$build/apt.log"; exit 1; }
    QUOR_FORCE_XVFB=1 "$src/tools/with-display.sh" python3 "$src/tests/gui/start_and_close.py" /usr/bin/quor-manager ||
        { echo "debian13: the installed quor-manager did not open and close its window" >&2; exit 1; }
    echo "debian13: the package $(basename "$build"/packages/quor-manager_*.deb) installs and starts"
    exit "$status"
' bash "$root" "$build" "$jobs"

#!/usr/bin/env bash
# Checks that the Debian package brings everything Quor Manager needs: builds the .deb from a
# configured and built tree, installs it with apt-get --no-install-recommends into a copy of a
# clean minimal Debian root (tools/debian-root.sh), and there
#   1. every library the program names (linked, or opened by the framework at run time) is
#      found by the root's dynamic linker;
#   2. the program, run as an ordinary user under Xvfb, opens its window and draws its text
#      (tests/gui/window_draws_text.py), and quits when closed.
#
#   tools/check-clean-root.sh BUILD_DIR [SUITE]       SUITE: bookworm (default), trixie, ...
#
# Left in BUILD_DIR/clean-root-SUITE/: packages.txt (what the install brought), install.log,
# window.png (the screen with the window). The clean root is made once and kept in
# $QUOR_ROOT_CACHE (default ~/.cache/quor-manager/debian-roots). Needs root for debootstrap and
# chroot; as another user it does nothing and exits 77 (a skip in ctest).
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: check-clean-root.sh BUILD_DIR [SUITE]}" && pwd)
suite="${2:-bookworm}"
arch=$(dpkg --print-architecture)
cache="${QUOR_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quor-manager/debian-roots}"
out="$build/clean-root-$suite"

if [[ $(id -u) -ne 0 ]]; then
    echo "check-clean-root: SKIP: needs root (debootstrap, chroot); run it as root or with sudo" >&2
    exit 77
fi

fail() {
    echo "check-clean-root: FAIL $*" >&2
    exit 1
}

work=$(mktemp -d)
cleanup() {
    # Every mount below is made in a mount namespace of its own and ends with it; this is
    # only a guard: never delete through a mount, that would empty the host's /dev.
    if findmnt -rno TARGET | grep -q "^$work/"; then
        echo "check-clean-root: mounts are left under $work; not removing it" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
rm -rf "$out"
mkdir -p "$out"

since=$(date +%s%N)
lap() {
    local now
    now=$(date +%s%N)
    echo "check-clean-root: $1 in $(awk -v ns=$((now - since)) 'BEGIN { printf "%.1f", ns / 1e9 }') s"
    since=$now
}

# Runs a command in the copied root (as root, or as QUOR_ROOT_USER) with /proc, /dev and the
# X server's socket folder. A script of its own, so that the window check can start it too.
cat >"$work/in-root" <<'SCRIPT'
#!/bin/sh
root="$(dirname "$0")/root"
mkdir -p "$root/tmp/.X11-unix"
exec unshare --mount --propagation private sh -c '
    set -e
    mount -t proc proc "$0/proc"
    mount --rbind /dev "$0/dev"
    if [ -d /tmp/.X11-unix ]; then mount --bind /tmp/.X11-unix "$0/tmp/.X11-unix"; fi
    exec chroot ${QUOR_ROOT_USER:+--userspec="$QUOR_ROOT_USER"} "$0" "$@"' "$root" "$@"
SCRIPT
# The app with the environment of a fresh login, not this one's; JUCE_FONT_PATH passes on
# for the window check's reference run.
cat >"$work/run-app" <<'SCRIPT'
#!/bin/sh
QUOR_ROOT_USER=quor:quor exec "$(dirname "$0")/in-root" /usr/bin/env -i DISPLAY="$DISPLAY" \
    HOME=/home/quor USER=quor LOGNAME=quor LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin \
    ${JUCE_FONT_PATH:+JUCE_FONT_PATH="$JUCE_FONT_PATH"} quor-manager
SCRIPT
chmod +x "$work/in-root" "$work/run-app"
in_root() { "$work/in-root" "$@"; }

echo "== the package"
cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack"
}
debs=("$work"/packages/quor-manager_*.deb)
[[ -f "${debs[0]}" && ${#debs[@]} -eq 1 ]] || fail "expected one .deb"
deb="${debs[0]}"
echo "Depends: $(dpkg-deb --field "$deb" Depends)"
lap "package built"

echo "== a clean $suite root"
pristine=$cache/$suite-$arch
"$root_dir/tools/debian-root.sh" "$suite" "$pristine" >&2
cp -a "$pristine" "$work/root"
lap "root ready"

echo "== apt-get install --no-install-recommends"
cp "$deb" "$work/root/tmp/"
# shellcheck disable=SC2016 # dpkg-query's own fields
in_root dpkg-query -W -f='${Package}\n' >"$work/before"
{
    in_root apt-get -q update &&
        in_root env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")"
} >"$out/install.log" 2>&1 || {
    tail -n 30 "$out/install.log"
    fail "the package did not install"
}
# shellcheck disable=SC2016
in_root dpkg-query -W -f='${Package} ${Version}\n' | sort >"$work/after"
awk 'NR == FNR { before[$1]; next } !($1 in before)' "$work/before" "$work/after" >"$out/packages.txt"
echo "$(wc -l <"$out/packages.txt") packages installed:"
awk '{ print $1 }' "$out/packages.txt" | paste -sd' '
grep -E '^(Need to get|After this operation)' "$out/install.log" || true
lap "installed"

echo "== the libraries the program names"
in_root ldconfig -p >"$work/ldcache"
missing=()
while read -r soname; do
    grep -q "^[[:space:]]*$soname " "$work/ldcache" || missing+=("$soname")
done < <(grep -aoE 'lib[A-Za-z0-9_+-]+\.so(\.[0-9]+)+' "$work/root/usr/bin/quor-manager" | sort -u)
[[ ${#missing[@]} -eq 0 ]] || fail "the root has no ${missing[*]} (add their packages to Depends)"

echo "== the window, as an ordinary user under Xvfb"
in_root useradd --create-home --user-group quor
# A private Xvfb: the window is found by its title, and other tests open windows of that
# name on a shared display; and the root's user could not use a desktop's X authority.
QUOR_FORCE_XVFB=1 "$root_dir/tools/with-display.sh" python3 "$root_dir/tests/gui/window_draws_text.py" "$out/window.png" -- \
    "$work/run-app" || fail "the installed quor-manager did not draw its window with text (screen: $out/window.png)"
lap "window checked"
echo "check-clean-root: ok ($out)"

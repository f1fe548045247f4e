#!/usr/bin/env bash
# Makes (once) a Debian root of another release in DIR, with PACKAGES installed
# there by apt, and keeps it as a cache: a later call with the same release and
# packages only checks its stamp and returns.
#
#   tools/debian-root.sh SUITE DIR [PACKAGE...]      e.g. trixie ~/.cache/quor-manager/debian-roots/trixie-build cmake g++
#
# The root comes from Debian's archive as this machine's apt sources name it
# (deb.debian.org when they name no Debian archive), minbase, through
# debootstrap. It is built in a temporary folder beside DIR and renamed into
# place only when complete, so a failed or interrupted run leaves no half root,
# and runs started together wait on one lock instead of building it twice.
# A root whose stamp differs (other packages) is built anew and swapped in.
# Needs root (or sudo) for debootstrap and chroot. Run commands in it with
# tools/debian-root-run.sh DIR -- COMMAND...
set -euo pipefail
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ME=debian-root

[[ $# -ge 2 ]] || { sed -n '2,/^set -eu/{/^set -eu/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 2; }
suite=$1
dir=$2
shift 2
packages=("$@")

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)

stamp_text() {
    printf 'suite %s\n' "$suite"
    printf '%s\n' "${packages[@]}" | sort -u
}
want=$(stamp_text)
stamp=$dir/.debian-root-stamp
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    echo "$ME: $suite root ready in $dir"
    exit 0
fi

command -v debootstrap >/dev/null || [[ -x /usr/sbin/debootstrap ]] ||
    { echo "$ME: debootstrap is missing (tools/install-deps.sh installs it)" >&2; exit 1; }

parent=$(dirname "$dir")
mkdir -p "$parent"
exec 8>"$dir.lock"
flock 8
# Another run may have finished it while this one waited.
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    echo "$ME: $suite root ready in $dir"
    exit 0
fi

# What an interrupted run left (only a run holding the lock builds).
"${as_root[@]}" rm -rf --one-file-system "$dir".tmp.* "$dir".old.*

# The host's Debian archive (deb822 or one-line sources), else Debian's own address.
mirror=$(
    { grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}'
      grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2}'
    } | grep -E '/debian/?$' | head -n1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
security=${mirror%/debian}/debian-security
[[ "$mirror" == */debian ]] || security=http://deb.debian.org/debian-security

tmp=$(mktemp -d "$dir.tmp.XXXXXX")
chmod 0755 "$tmp" # a root's / as Debian has it: apt's own user reads its lists
trap '"${as_root[@]}" rm -rf --one-file-system "$tmp"' EXIT
echo "$ME: making a $suite root from $mirror (debootstrap, minbase)"
# In a mount namespace of its own: the /proc and /sys debootstrap mounts in the new
# root go with it even when it is killed.
"${as_root[@]}" unshare --mount --propagation private debootstrap --variant=minbase "$suite" "$tmp" "$mirror" >"$tmp.log" 2>&1 || {
    tail -n 30 "$tmp.log" >&2
    echo "$ME: debootstrap failed (log above)" >&2
    rm -f "$tmp.log"
    exit 1
}
rm -f "$tmp.log"
"${as_root[@]}" tee "$tmp/etc/apt/sources.list" >/dev/null <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
if [[ ${#packages[@]} -gt 0 ]]; then
    echo "$ME: installing ${#packages[@]} packages in the $suite root"
    "$tools/debian-root-run.sh" "$tmp" -- sh -c '
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends "$@" >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log >&2; exit 1; }
        apt-get clean
        rm -f /tmp/apt.log' sh "${packages[@]}"
fi
printf '%s\n' "$want" | "${as_root[@]}" tee "$tmp/.debian-root-stamp" >/dev/null

# Swap in: a rename of the complete root; an outdated one goes aside first.
if [[ -e "$dir" ]]; then
    "${as_root[@]}" mv -T "$dir" "$dir.old.$$"
    "${as_root[@]}" mv -T "$tmp" "$dir"
    "${as_root[@]}" rm -rf --one-file-system "$dir.old.$$"
else
    "${as_root[@]}" mv -T "$tmp" "$dir"
fi
trap - EXIT
echo "$ME: $suite root ready in $dir"

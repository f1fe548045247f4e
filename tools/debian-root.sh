#!/usr/bin/env bash
# Makes a clean, minimal Debian root (debootstrap --variant=minbase) for trying the package
# where nothing else is installed, and keeps it: a later call with the same DIR only checks
# that it is complete. Callers copy it before they change anything in it.
#
#   tools/debian-root.sh SUITE DIR        e.g. tools/debian-root.sh bookworm ~/.cache/quor-manager/roots/bookworm
#
# The packages come from the Debian archive this machine's apt uses (apt-cache policy),
# else from deb.debian.org; QUOR_DEBIAN_MIRROR and QUOR_DEBIAN_SECURITY_MIRROR choose others.
# The root's apt sources name SUITE, SUITE-updates and SUITE-security.
#
# Safe under parallel first runs: one run builds while the others wait on a lock, and the
# root is built in a temporary folder that is renamed to DIR only once complete, so DIR is
# either missing or whole. The build runs in a mount namespace of its own, so no mount that
# debootstrap makes outlives it, whatever way it ends. Needs root (debootstrap does).
set -euo pipefail
suite="${1:?usage: debian-root.sh SUITE DIR}"
dir="${2:?usage: debian-root.sh SUITE DIR}"
stamp=.quor-debian-root
arch=$(dpkg --print-architecture)

complete() {
    [[ -f "$dir/$stamp" ]] && [[ $(cat "$dir/$stamp") == "$suite $arch" ]]
}

if complete; then
    echo "$dir"
    exit 0
fi
if [[ -e "$dir" ]]; then
    echo "debian-root: $dir exists but is not a complete $suite root made here; remove it" >&2
    exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "debian-root: debootstrap needs root" >&2
    exit 1
fi
command -v debootstrap >/dev/null || {
    echo "debian-root: no debootstrap (run tools/install-deps.sh)" >&2
    exit 1
}

# The URI of the first Debian archive apt has lists for, of the given label.
apt_archive() {
    apt-cache policy 2>/dev/null | awk -v label="$1" '
        /^ *[0-9]+ (https?|file):/ { uri = $2 }
        /release / && /o=Debian,/ && index($0, "l=" label ",") && uri != "" { print uri; exit }'
}
mirror="${QUOR_DEBIAN_MIRROR:-$(apt_archive Debian)}"
mirror="${mirror:-http://deb.debian.org/debian}"
security="${QUOR_DEBIAN_SECURITY_MIRROR:-$(apt_archive Debian-Security)}"
security="${security:-http://deb.debian.org/debian-security}"

parent=$(dirname "$dir")
mkdir -p "$parent"
exec 9>"$dir.lock"
flock 9
if complete; then # another run made it while this one waited
    echo "$dir"
    exit 0
fi

# Removes a folder, but never through a mount: that would empty the host's /proc or /dev.
remove() {
    if findmnt -rno TARGET | grep -q "^$1/"; then
        echo "debian-root: mounts are left under $1; not removing it" >&2
    else
        rm -rf "$1" "$1.log"
    fi
}
# Whoever holds the lock is the only one building: other temporary folders are from runs
# that were killed.
for stale in "$dir".tmp.*; do
    [[ -d "$stale" ]] && remove "$stale"
done
tmp=$(mktemp -d "$dir.tmp.XXXXXX")
trap 'remove "$tmp"' EXIT

echo "debian-root: debootstrap $suite from $mirror into $dir" >&2
log="$tmp.log"
started=$(date +%s)
if ! unshare --mount --propagation private \
    debootstrap --variant=minbase --arch="$arch" "$suite" "$tmp" "$mirror" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    [[ -f "$tmp/debootstrap/debootstrap.log" ]] && tail -n 30 "$tmp/debootstrap/debootstrap.log" >&2
    rm -f "$log"
    echo "debian-root: debootstrap failed" >&2
    exit 1
fi
rm -f "$log"
chmod 755 "$tmp" # mktemp made it private; it is a root file system's /
cat >"$tmp/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
# The downloaded packages are not needed again; the package lists are fetched by each user.
rm -rf "$tmp"/var/cache/apt/archives/*.deb "$tmp"/var/lib/apt/lists/*
echo "$suite $arch" >"$tmp/$stamp"
mv -T "$tmp" "$dir"
echo "debian-root: made in $(($(date +%s) - started)) s" >&2
echo "$dir"

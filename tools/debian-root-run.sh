#!/usr/bin/env bash
# Runs a command as root inside a Debian root made by tools/debian-root.sh.
#
#   tools/debian-root-run.sh ROOT [--bind DIR]... [--] COMMAND [ARGS...]
#
# /proc, /dev and each --bind DIR (at the same path, read-write, e.g. the
# source tree and a build folder in it) are mounted in a mount namespace of the
# command's own, so they vanish with it however it ends (a trap also unmounts
# them in order on the way out) and the host's mount table never sees them.
# The working directory is the caller's when it lies under a --bind DIR, else /.
# The environment is a clean one: PATH, HOME=/root, LANG=C.UTF-8, TERM, CI,
# and the QUOR_*, GTEST_* and CTEST_* settings.
# Exit status: the command's own.
set -euo pipefail
ME=debian-root-run

if [[ "${1:-}" == --inside ]]; then
    # In the private mount namespace: mount, chroot, clean up on the way out.
    shift
    root=$1 cwd=$2
    shift 2
    binds=()
    while [[ "$1" != -- ]]; do binds+=("$1"); shift; done
    shift
    mounted=()
    cleanup() {
        local i
        for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
    }
    trap cleanup EXIT
    mount -t proc proc "$root/proc" && mounted+=("$root/proc")
    mount --rbind /dev "$root/dev" && mounted+=("$root/dev")
    for d in "${binds[@]}"; do
        mkdir -p "$root$d"
        mount --bind "$d" "$root$d" && mounted+=("$root$d")
    done
    cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    env_args=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
              "TERM=${TERM:-dumb}")
    while IFS= read -r name; do
        env_args+=("$name=${!name}")
    done < <(compgen -e | grep -E '^(CI|QUOR_.*|GTEST_.*|CTEST_.*)$' || true)
    status=0
    chroot "$root" /usr/bin/env -i "${env_args[@]}" sh -c 'cd "$1" && shift && exec "$@"' sh "$cwd" "$@" || status=$?
    exit "$status"
fi

[[ $# -ge 2 ]] || { sed -n '2,/^set -eu/{/^set -eu/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 2; }
root=$(cd "$1" && pwd)
shift
binds=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --bind) binds+=("$(cd "$2" && pwd)"); shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
[[ $# -gt 0 ]] || { echo "$ME: no command given" >&2; exit 2; }
[[ -x "$root/bin/sh" ]] || { echo "$ME: $root is no Debian root (tools/debian-root.sh makes one)" >&2; exit 1; }

cwd=/
for d in "${binds[@]}"; do
    [[ "$PWD/" == "$d/"* ]] && cwd=$PWD
done

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo --preserve-env)
exec "${as_root[@]}" unshare --mount --propagation private -- \
    "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")" \
    --inside "$root" "$cwd" "${binds[@]}" -- "$@"

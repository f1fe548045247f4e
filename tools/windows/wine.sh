#!/usr/bin/env bash
# Runs a Windows program under Wine, in a Wine prefix of its own that is made
# on first use. The Windows build's tests run through it (the build's
# CMAKE_CROSSCOMPILING_EMULATOR).
#
#   tools/windows/wine.sh PREFIX PROGRAM.exe [ARG...]
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: wine.sh PREFIX PROGRAM.exe [ARG...]" >&2; exit 2; }
export WINEPREFIX=$1
shift
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko: nothing here needs them, and without this a new prefix
# offers to download them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Tests start in parallel; one of them makes the prefix. Until wineboot's
    # work has ended the prefix is not ready (a program started then may find
    # no DXGI and its window crash), so wait for the server to go idle.
    (
        flock 9
        if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
            "$wine" wineboot -i >/dev/null 2>&1
            "$wineserver" -w
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"

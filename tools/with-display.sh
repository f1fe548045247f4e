#!/usr/bin/env bash
# Runs a command with an X display: the caller's own, or a private Xvfb that
# is started for the command and stopped after it.
set -euo pipefail

if [[ -n "${DISPLAY:-}" && "${QUOR_FORCE_XVFB:-0}" != 1 ]]; then
    exec "$@"
fi

if ! command -v Xvfb >/dev/null; then
    echo "with-display: no DISPLAY and no Xvfb (run tools/install-deps.sh)" >&2
    exit 1
fi

fdfile=$(mktemp)
Xvfb -displayfd 9 -screen 0 1600x1200x24 -nolisten tcp -noreset 9>"$fdfile" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fdfile"' EXIT
for _ in $(seq 100); do
    [[ -s "$fdfile" ]] && break
    kill -0 "$xvfb" 2>/dev/null || { echo "with-display: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
[[ -s "$fdfile" ]] || { echo "with-display: Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")"
# A desktop's window manager creates the window-manager protocol atoms; a bare
# server has none, and programs that only look them up would not see a close request.
python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/gui/xtools.py" intern-wm-atoms
status=0
"$@" || status=$?
exit "$status"

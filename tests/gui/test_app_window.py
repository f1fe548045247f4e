"""The real application under X: one window, its size and limits, and how it ends.

Usage: test_app_window.py APP_BINARY [SCREENSHOT_DIR]
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xtools  # noqa: E402

APP = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
failures = []
passes = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message)
    (passes if condition else failures).append(message)


def screen_size():
    out = xtools.run("xdpyinfo")
    w, h = out.split("dimensions:")[1].split()[0].split("x")
    return int(w), int(h)


wm = None
app = subprocess.Popen([APP, "--some-argument", "ignored"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
try:
    window = xtools.wait_for_window("Quor Manager")
    time.sleep(1.0)
    check(xtools.title(window) == "Quor Manager", "window title is Quor Manager")

    x, y, w, h = xtools.geometry(window)
    sw, sh = screen_size()
    check((w, h) == (1024, 640), f"window opens 1024 x 640 (got {w} x {h})")
    check((x, y) == ((sw - 1024) // 2, (sh - 600) // 2), f"centred as for 1024 x 600 (at {x},{y} on {sw}x{sh})")

    # A desktop's window manager learns the size limits as hints once it manages the window.
    wm = subprocess.Popen(["twm"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    xtools.wait_for(lambda: xtools.size_hints(window)["min"], timeout=10, what="size hints")
    hints = xtools.size_hints(window)
    check(hints["min"] == (496, 640), f"minimum size 496 x 640 (got {hints['min']})")
    check(hints["max"] == (1296, 1180), f"maximum size 1296 x 1180 (got {hints['max']})")

    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        xtools.screenshot(os.path.join(SHOTS, "main-window.png"), window)

    # A second start hands over to the running instance and ends by itself.
    second = subprocess.run([APP], timeout=30, capture_output=True)
    check(second.returncode == 0, f"second instance ends cleanly (status {second.returncode})")
    check(len(xtools.find_windows("Quor Manager")) == 1, "still exactly one window")

    # The close button ends the program at once, without a prompt.
    xtools.request_close(window)
    status = app.wait(timeout=20)
    check(status == 0, f"closing the window quits with status 0 (got {status})")
finally:
    if xtools.end_app(app):
        failures.append("the app was still running")
    if wm:
        wm.kill()

print(f"{len(passes)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

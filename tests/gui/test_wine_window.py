"""The Windows build of the application under Wine on an X display: its window
appears with its content at full size, draws, and the program quits with
status 0 when asked to close.

Only the first drawing is looked at: the framework redraws a changed window
on the display's vertical blank, which Wine 8's DXGI does not report, so
under Wine the window never redraws after a change.

Usage: test_wine_window.py SCREENSHOT_DIR COMMAND... (the command starts the .exe under Wine)
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xtools  # noqa: E402

SHOTS = sys.argv[1]
COMMAND = sys.argv[2:]
# Wine starts slowly on a loaded machine, the first time in a prefix most of all.
SLOW = float(os.environ.get("QUOR_WINE_TIMEOUT", "120"))
failures = []
passes = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message)
    (passes if condition else failures).append(message)


app = subprocess.Popen(COMMAND, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
try:
    window = xtools.wait_for_window("Quor Manager", timeout=SLOW)
    check(xtools.title(window) == "Quor Manager", "window title is Quor Manager")

    # Under Wine the X window is the Windows window's client area: the content.
    # Wine may map it a moment before it applies the size the program asked
    # for, so the size counts once it has settled.
    def full_size():
        geometry = xtools.geometry(window)
        return geometry if geometry[2:] == (1024, 640) else None

    try:
        x, y, w, h = xtools.wait_for(full_size, timeout=5.0, what="the content's full size")
    except TimeoutError:
        x, y, w, h = xtools.geometry(window)
    check((w, h) == (1024, 640), f"content is 1024 x 640 (got {w} x {h})")

    rect = (x, y, w, h)
    pixels = xtools.wait_until_still(rect, quiet=1.0, timeout=SLOW, what="the window to finish drawing")
    # 32-bit pixels: a drawn panel has its background, text, logo and frames.
    colours = {pixels[i:i + 3] for i in range(0, len(pixels), 4 * 7)}
    check(len(colours) > 16, f"the window shows its content ({len(colours)} colours seen)")
    logo = xtools.grab(x + 4, y + 4, 100, 40)
    logo_colours = {logo[i:i + 3] for i in range(0, len(logo), 4)}
    check(len(logo_colours) > 2, f"the logo is drawn ({len(logo_colours)} colours in its place)")

    os.makedirs(SHOTS, exist_ok=True)
    xtools.save_png(os.path.join(SHOTS, "wine-main-window.png"))

    xtools.request_close(window)
    status = app.wait(timeout=SLOW)
    check(status == 0, f"closing the window quits with status 0 (got {status})")
finally:
    # The sound driver's complaints about a machine without sound cards say nothing here.
    if xtools.end_app(app, hide=lambda line: line.startswith("ALSA lib ")):
        failures.append("the app was still running")

print(f"{len(passes)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

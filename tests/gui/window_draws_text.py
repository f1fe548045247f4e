"""Starts Quor Manager by a given command and checks that its window draws text: once with no
fonts to find (a font path with none in it), as a reference, and once as installed; the text
is what differs between the two. Each run must close with status 0.

Usage: window_draws_text.py SCREENSHOT_PNG -- COMMAND [ARGS...]

COMMAND must pass JUCE_FONT_PATH on to the program (the framework then looks for fonts only
there). The screenshot is of the screen with the window as installed.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xtools  # noqa: E402

# Fewer pixels than a single short label's text would change.
MIN_TEXT_PIXELS = 300


def show(command, extra_env, screenshot=None):
    """(geometry, pixels) of the window once it has settled; the app is closed again."""
    env = dict(os.environ, **extra_env)
    started = time.monotonic()
    app = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    status = None
    try:
        window = xtools.wait_for_window("Quor Manager", timeout=60)
        rect = xtools.geometry(window)
        pixels = xtools.wait_until_still(rect, quiet=1.0, timeout=30, what="the window to finish drawing")
        print(f"window up and drawn after {time.monotonic() - started:.1f} s at {rect}")
        if screenshot:
            xtools.save_png(screenshot)
        xtools.request_close(window)
        status = app.wait(timeout=20)
    finally:
        xtools.end_app(app, hide=lambda line: line.startswith("ALSA lib "))
    if status != 0:
        sys.exit(f"window_draws_text: the app quit with status {status}")
    return rect, pixels


def differing_pixels(a, b):
    return sum(1 for i in range(0, min(len(a), len(b)), 4) if a[i:i + 3] != b[i:i + 3])


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    screenshot, command = sys.argv[1], sys.argv[3:]
    rect_blank, blank = show(command, {"JUCE_FONT_PATH": "/nonexistent-fonts"})
    rect, drawn = show(command, {}, screenshot)
    if rect_blank[2:] != rect[2:]:
        sys.exit(f"window_draws_text: the window's size changed between runs: {rect_blank} {rect}")
    text = differing_pixels(blank, drawn)
    print(f"{text} pixels of text")
    if text < MIN_TEXT_PIXELS:
        sys.exit(f"window_draws_text: the window draws no text ({text} pixels differ from the window "
                 f"without fonts; at least {MIN_TEXT_PIXELS} expected)")


if __name__ == "__main__":
    main()

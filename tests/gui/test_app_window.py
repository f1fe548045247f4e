"""The real application under X: one window, its size and limits, and how it ends.

Usage: test_app_window.py APP_BINARY [SCREENSHOT_DIR]
"""

import os
import re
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


def run_app(args, env_change):
    env = dict(os.environ, **{k: v for k, v in env_change.items() if v is not None})
    for k in [k for k, v in env_change.items() if v is None]:
        env.pop(k, None)
    return subprocess.run([APP] + args, env=env, timeout=30, capture_output=True, text=True)


# The command line is decided, and the display looked for, before any window: without a display
# every start ends with a line that says why, never in a crash; a bad word ends with status 2.
no_display = {"DISPLAY": None}
for args, env, status, out, err in [
        ([], no_display, 1, "", "quor-manager: needs a graphical display: DISPLAY is not set\n"),
        ([], {"DISPLAY": ":64999"}, 1, "", 'quor-manager: needs a graphical display: cannot open display ":64999"\n'),
        (["--version"], no_display, 0, "quor-manager ", ""),
        (["--help"], no_display, 0, "Usage: quor-manager [OPTION]\n", ""),
        (["-h"], {}, 0, "Usage: quor-manager [OPTION]\n", ""),
        (["--some-argument"], {}, 2, "", "quor-manager: unknown option '--some-argument'\nTry 'quor-manager --help'.\n"),
        (["update.syx"], no_display, 2, "", "quor-manager: unexpected argument 'update.syx'\n"
                                            "Try 'quor-manager --help'.\n")]:
    what = " ".join(args) or "no option"
    what += " without DISPLAY" if env == no_display else f" with DISPLAY={env['DISPLAY']}" if env else ""
    done = run_app(args, env)
    check(done.returncode == status, f"{what}: exit status {status} (got {done.returncode})")
    good = done.stdout.startswith(out) and bool(out) == bool(done.stdout)
    check(good, f"{what}: stdout begins {out!r}" + ("" if good else f" (got {done.stdout!r})"))
    check(done.stderr == err, f"{what}: stderr {err!r}" + ("" if done.stderr == err else f" (got {done.stderr!r})"))
    check(not xtools.find_windows("Quor Manager"), f"{what}: no window")
version = run_app(["--version"], no_display).stdout
check(re.fullmatch(r"quor-manager \d+\.\d+\.\d+\n", version) is not None, f"--version prints the version ({version!r})")

wm = None
cover = None
app = subprocess.Popen([APP], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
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

    # A second start brings the running instance's window above the one that covers it, says so and ends.
    cover = subprocess.Popen(["xmessage", "-geometry", f"{sw}x{sh}+0+0", "-name", "cover", "over the app"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cover_window = xtools.wait_for_window("cover")
    xtools.wait_for(lambda: xtools.is_above(cover_window, window), timeout=10, what="the cover on top")
    second = subprocess.run([APP], timeout=30, capture_output=True, text=True)
    check(second.returncode == 0, f"second instance ends cleanly (status {second.returncode})")
    check(second.stderr == "quor-manager: Quor Manager is already running; its window is brought to the front.\n",
          f"second instance says where the program is (stderr {second.stderr!r})")
    try:
        xtools.wait_for(lambda: xtools.is_above(window, cover_window), timeout=10, what="the app on top")
        check(True, "the running window comes above the one that covered it")
    except TimeoutError:
        check(False, "the running window comes above the one that covered it")
    check(len(xtools.find_windows("Quor Manager")) == 1, "still exactly one window")

    # The close button ends the program at once, without a prompt.
    xtools.request_close(window)
    status = app.wait(timeout=20)
    check(status == 0, f"closing the window quits with status 0 (got {status})")
finally:
    if xtools.end_app(app):
        failures.append("the app was still running")
    if cover:
        cover.kill()
    if wm:
        wm.kill()

print(f"{len(passes)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

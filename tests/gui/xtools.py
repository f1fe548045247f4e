"""Small helpers for driving and inspecting X11 windows in GUI tests."""

import ctypes
import ctypes.util
import os
import re
import subprocess
import time


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True).stdout


def wait_for(predicate, timeout=20.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise TimeoutError(f"timed out waiting for {what}")


def find_windows(name):
    """Visible top-level windows whose title is exactly name."""
    out = run("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$", check=False)
    return [int(w) for w in out.split()]


def wait_for_window(name, timeout=20.0):
    return wait_for(lambda: (find_windows(name) or [None])[0], timeout, what=f"window {name!r}")


def geometry(window, frame=False):
    """(x, y, width, height) of a window in root coordinates; with frame, of its window manager frame."""
    if frame:
        window = top_level_ancestor(window)
    out = run("xwininfo", "-id", str(window))
    values = {}
    for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("w", "Width"), ("h", "Height")):
        values[key] = int(re.search(rf"{label}:\s+(-?\d+)", out).group(1))
    return values["x"], values["y"], values["w"], values["h"]


def top_level_ancestor(window):
    """The child of the root window that holds window (a window manager's frame, or window itself)."""
    while True:
        out = run("xwininfo", "-tree", "-id", str(window))
        root = int(re.search(r"Root window id: (0x[0-9a-f]+)", out).group(1), 16)
        parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)
        if parent == root:
            return window
        window = parent


def size_hints(window):
    """The min and max sizes the window asks the window manager for."""
    out = run("xprop", "-id", str(window), "WM_NORMAL_HINTS")
    hints = {}
    for key, label in (("min", "minimum size"), ("max", "maximum size")):
        m = re.search(rf"program specified {label}: (\d+) by (\d+)", out)
        hints[key] = (int(m.group(1)), int(m.group(2))) if m else None
    return hints


def title(window):
    return run("xdotool", "getwindowname", str(window)).strip()


def click(x, y, button=1):
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def screenshot(path, window="root"):
    run("import", "-window", str(window), path)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


# Atoms that a desktop's window manager creates and that X programs only look up.
WINDOW_MANAGER_ATOMS = [name.encode() for name in (
    "WM_PROTOCOLS WM_DELETE_WINDOW WM_TAKE_FOCUS WM_STATE WM_CHANGE_STATE _MOTIF_WM_HINTS "
    "_NET_FRAME_EXTENTS _NET_WM_ALLOWED_ACTIONS _NET_WM_PING _NET_WM_STATE _NET_WM_STATE_FULLSCREEN "
    "_NET_WM_STATE_HIDDEN _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_COMBO _NET_WM_WINDOW_TYPE_NORMAL "
    "_NET_WORKAREA _WIN_HINTS KWM_WIN_DECORATION _KDE_NET_WM_WINDOW_TYPE_OVERRIDE").split()]


def intern_wm_atoms():
    """Create the window-manager protocol atoms, as a desktop's window manager does."""
    x11 = _xlib()
    display = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        raise RuntimeError("cannot open the X display")
    for name in WINDOW_MANAGER_ATOMS:
        x11.XInternAtom(display, name, 0)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


def request_close(window):
    """Ask a window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
    x11 = _xlib()
    display = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        raise RuntimeError("cannot open the X display")
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    import sys
    if sys.argv[1:] == ["intern-wm-atoms"]:
        intern_wm_atoms()
    else:
        sys.exit("usage: xtools.py intern-wm-atoms")

"""Small helpers for driving and inspecting X11 windows in GUI tests."""

import ctypes
import ctypes.util
import os
import re
import struct
import subprocess
import time
import zlib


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


def wait_until_gone(name, timeout=20.0):
    wait_for(lambda: not find_windows(name), timeout, what=f"window {name!r} to close")


def key(*keys):
    """Presses keys as xdotool names them ("Return", "ctrl+l") on the focused window."""
    run("xdotool", "key", "--clearmodifiers", *keys)


def type_text(text, delay_ms=30):
    run("xdotool", "type", "--clearmodifiers", "--delay", str(delay_ms), text)


def focus(window):
    """Gives a window the keyboard focus; without a window manager nobody else does."""
    x, y, w, h = geometry(window)
    run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
    run("xdotool", "windowfocus", "--sync", str(window), check=False)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


_grab_display = {}


def _get_image(x, y, w, h):
    """(bytes, bytes per line, bits per pixel) of a screen rectangle, read straight from the server."""
    if "x11" not in _grab_display:
        x11 = _xlib()
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XFree.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not display:
            raise RuntimeError("cannot open the X display")
        _grab_display.update(x11=x11, display=display, root=x11.XDefaultRootWindow(display))
    x11, display = _grab_display["x11"], _grab_display["display"]
    all_planes, z_pixmap = 0xFFFFFFFF, 2
    image = x11.XGetImage(display, _grab_display["root"], x, y, w, h, all_planes, z_pixmap)
    if not image:
        raise RuntimeError(f"cannot read the screen at {w}x{h}+{x}+{y}")
    try:
        info = image.contents
        return ctypes.string_at(info.data, info.bytes_per_line * info.height), info.bytes_per_line, \
            info.bits_per_pixel
    finally:
        x11.XFree(image.contents.data)
        x11.XFree(image)


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def shown_top_levels(name):
    """[(window, x, y, width, height)] of the mapped children of the root titled name.

    The same answer as find_windows with geometry for programs without a window manager, read over
    one connection, without starting a program: quick enough to time what a click does."""
    _get_image(0, 0, 1, 1)  # opens the connection
    x11, display, root = _grab_display["x11"], _grab_display["display"], _grab_display["root"]
    if "XQueryTree" not in _grab_display:
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        x11.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        _grab_display["XQueryTree"] = True
    wm_name = 39  # XA_WM_NAME
    root_return, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), \
        ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        return []
    found = []
    try:
        for i in range(count.value):
            window = children[i]
            kind, format_, items, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), \
                ctypes.c_ulong(), ctypes.c_void_p()
            if x11.XGetWindowProperty(display, window, wm_name, 0, 1024, 0, 0, ctypes.byref(kind),
                                      ctypes.byref(format_), ctypes.byref(items), ctypes.byref(after),
                                      ctypes.byref(data)) != 0 or not data.value:
                continue
            title = ctypes.string_at(data.value, items.value).decode(errors="replace")
            x11.XFree(data)
            if title != name:
                continue
            attributes = _XWindowAttributes()
            if x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)) and attributes.map_state == 2:
                found.append((window, attributes.x, attributes.y, attributes.width, attributes.height))
    finally:
        if children:
            x11.XFree(children)
    return found


def stacking_order():
    """The root window's children, bottom first: a window manager's frames, or the windows themselves."""
    shown_top_levels("")  # opens the connection and declares the calls
    x11, display, root = _grab_display["x11"], _grab_display["display"], _grab_display["root"]
    x11.XSync(display, 0)
    root_return, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), \
        ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        return []
    try:
        return [children[i] for i in range(count.value)]
    finally:
        if children:
            x11.XFree(children)


def is_above(window, other):
    """Whether window's top-level (its frame, under a window manager) lies above other's."""
    order = stacking_order()
    return order.index(top_level_ancestor(window)) > order.index(top_level_ancestor(other))


def grab(x, y, w, h):
    """The pixels of a screen rectangle (root coordinates) as raw bytes, for comparing.

    An ImageMagick run per look would take seconds on a slow machine."""
    return _get_image(x, y, w, h)[0]


def save_png(path):
    """A PNG of the whole screen; like screenshot(path) but several times quicker."""
    out = run("xdpyinfo")
    w, h = (int(v) for v in re.search(r"dimensions:\s+(\d+)x(\d+)", out).groups())
    data, stride, bits = _get_image(0, 0, w, h)
    if bits != 32:
        return screenshot(path)
    rgb = bytearray(w * h * 3)
    # Rows may be padded; a 32-bit little-endian pixel reads B, G, R, unused.
    pixels = data if stride == w * 4 else b"".join(data[y * stride:y * stride + w * 4] for y in range(h))
    rgb[0::3], rgb[1::3], rgb[2::3] = pixels[2::4], pixels[1::4], pixels[0::4]
    rows = b"".join(b"\x00" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def wait_for_change(rect, before, timeout=20.0, what="the screen to change"):
    """Waits until the rectangle (x, y, w, h) no longer shows the pixels before; returns the new ones."""
    def changed():
        now = grab(*rect)
        return now if now != before else None
    return wait_for(changed, timeout, interval=0.2, what=what)


def wait_until_still(rect, quiet=1.0, timeout=20.0, what="the screen to settle"):
    """Waits until the rectangle (x, y, w, h) has shown the same pixels for quiet seconds."""
    last, since = grab(*rect), time.monotonic()
    deadline = since + timeout
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = grab(*rect)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return now
    raise TimeoutError(f"timed out waiting for {what}")


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


# Xlib's own handler ends the program on an X error, such as a window that closed between two looks
# at it; the calls below report failure by their results instead.
_ignore_x_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)


def _xlib():
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XSetErrorHandler(_ignore_x_errors)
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


def end_app(app, hide=lambda line: False):
    """Ends a test's app process: kills it if it is still running and prints what it wrote, but
    blank lines and those hide() picks. True when it had to be killed."""
    killed = app.poll() is None
    if killed:
        app.kill()
        app.wait()
    output = app.stdout.read().decode(errors="replace")
    lines = [line for line in output.splitlines() if line.strip() and not hide(line)]
    if lines:
        print("--- app output ---\n" + "\n".join(lines))
    return killed

if __name__ == "__main__":
    import sys
    if sys.argv[1:] == ["intern-wm-atoms"]:
        intern_wm_atoms()
    else:
        sys.exit("usage: xtools.py intern-wm-atoms")

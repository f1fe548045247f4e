#pragma once

// Without a window manager the framework's first top-level window looks up
// these atoms with only_if_exists set and fails on a fresh X server (Xvfb in
// the test machine); the benchmark interns them before the framework starts.

#include <X11/Xlib.h>

inline void internWindowManagerAtoms()
{
    if (auto* display = XOpenDisplay(nullptr))
    {
        for (const char* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS"})
            XInternAtom(display, name, False);
        XSync(display, False);
        XCloseDisplay(display);
    }
}

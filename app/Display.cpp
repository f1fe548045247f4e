/*
 * Tests the X display by connecting to it and hanging up again at once, and returns the reason
 * when that fails.
 */
#include "app/Display.h"

#include <X11/Xlib.h>

#include <cstdlib>

std::optional<std::string> displayProblem()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return "DISPLAY is not set";
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        return "cannot open display \"" + std::string(name) + "\"";
    XCloseDisplay(display);
    return std::nullopt;
}

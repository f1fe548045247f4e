// Finding the running instance's window on the X display and raising it.
// The framework's X declarations come only with its first inclusion.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/RaiseWindow.h"

#include <string>

namespace
{
// A window's text property as bytes, or empty.
std::string textProperty(juce::X11Symbols& x11, ::Display* display, ::Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (x11.xGetWindowProperty(display, window, property, 0, 256, False, AnyPropertyType, &type, &format,
                               &items, &after, &data) != Success ||
        data == nullptr)
        return {};
    std::string text(reinterpret_cast<const char*>(data), format == 8 ? items : 0);
    x11.xFree(data);
    return text;
}

// The main window under window (itself, or inside a window manager's frames), or None.
::Window findMainWindow(juce::X11Symbols& x11, ::Display* display, ::Window window, const std::string& name,
                        int depth)
{
    const auto classHint = name + '\0' + name + '\0';
    if (textProperty(x11, display, window, XA_WM_CLASS) == classHint &&
        textProperty(x11, display, window, XA_WM_NAME) == name)
        return window;
    if (depth == 0)
        return None;
    ::Window root = None, parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (x11.xQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return None;
    ::Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i)
        found = findMainWindow(x11, display, children[i], name, depth - 1);
    if (children != nullptr)
        x11.xFree(children);
    return found;
}

int ignoreXError(::Display*, XErrorEvent*)
{
    return 0; // a window that went away between two looks at it
}
} // namespace

bool raiseRunningInstanceWindow(const juce::String& appName)
{
    auto* x11 = juce::X11Symbols::getInstance();
    ::Display* display = x11->xOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const auto previousHandler = x11->xSetErrorHandler(ignoreXError);
    const auto root = x11->xDefaultRootWindow(display);
    // Top levels, a reparenting window manager's frames and their inner frames.
    const auto window = findMainWindow(*x11, display, root, appName.toStdString(), 3);
    if (window != None)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = x11->xInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: not subject to focus-stealing prevention
        x11->xSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        x11->xMapRaised(display, window);
    }
    x11->xSync(display, False);
    x11->xSetErrorHandler(previousHandler);
    x11->xCloseDisplay(display);
    return window != None;
}

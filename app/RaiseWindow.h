#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Brings a shown window above the others and gives it the focus. The
// framework's toFront only asks an EWMH window manager (_NET_ACTIVE_WINDOW);
// on X the window also asks to be mapped on top, which every window manager
// (and a server without one) honours, a minimised window included.
void raiseAboveOtherWindows(juce::Component& window);

// From a second start of the program: brings the running instance's main
// window on this display forward, as a pager does. The framework tells the
// running instance of a second start on Windows, but not on Linux, so there
// the second one does it. The window is the top-level one whose class and
// title are both appName. False when there is none on this display.
bool raiseRunningInstanceWindow(const juce::String& appName);

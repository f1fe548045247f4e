#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// In the running instance, told of a second start by the framework (which it
// is on Windows): restores the window if minimised and brings it to the front.
void raiseAboveOtherWindows(juce::ResizableWindow& window);

// From a second start of the program: brings the running instance's main
// window on this display forward, as a pager does. The framework tells the
// running instance of a second start on Windows, but not on Linux, so there
// the second one does it. The window is the top-level one whose class and
// title are both appName. False when there is none on this display.
bool raiseRunningInstanceWindow(const juce::String& appName);

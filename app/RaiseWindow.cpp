/*
 * Restores a minimised window before raising it with keyboard focus.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/RaiseWindow.h"

#include <string>

void raiseAboveOtherWindows(juce::ResizableWindow& window)
{
    if (window.isMinimised())
        window.setMinimised(false);
    window.toFront(true);
}

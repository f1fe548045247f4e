#include <juce_gui_basics/juce_gui_basics.h>

#include "app/RaiseWindow.h"

bool raiseRunningInstanceWindow(const juce::String&)
{
    return true; // the framework hands the start to the running instance
}

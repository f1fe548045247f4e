#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What a page shows in an alert box; replaceable so tests can see it.
struct PageAlert
{
    juce::MessageBoxIconType icon;
    juce::String title;
    juce::String message;
};

// The pages' own way of showing one: the framework's box, not waited for.
inline void showAlertWithFramework(const PageAlert& alert)
{
    juce::AlertWindow::showMessageBoxAsync(alert.icon, alert.title, alert.message, {}, nullptr, nullptr);
}

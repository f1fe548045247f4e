#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The application's typeface family.
inline const char* const applicationTypefaceName = "Avenir Next";

// Makes the application's typeface the default look and feel's sans-serif
// typeface where the system has it. Where it does not, the framework's own
// default stays: on Linux the framework has no fallback for a missing family
// and would draw no text at all.
inline void useApplicationTypeface()
{
    static const bool installed = juce::Font::findAllTypefaceNames().contains(applicationTypefaceName);
    if (installed)
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(applicationTypefaceName);
}

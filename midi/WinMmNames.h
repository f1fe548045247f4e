#pragma once

// How the framework names WinMM's devices, for the ports that open them with
// WinMM itself.

#include <juce_core/juce_core.h>

namespace winmm
{
// The framework lists a device under WinMM's name for it, the second and
// later of equal names with "-2", "-3" and so on after them.
inline bool isListedNameOf(const juce::String& listed, const juce::String& deviceName)
{
    if (listed == deviceName)
        return true;
    const auto number = listed.fromLastOccurrenceOf("-", false, false);
    return listed.startsWith(deviceName + "-") &&
           listed.length() == deviceName.length() + 1 + number.length() && number.isNotEmpty() &&
           number.containsOnly("0123456789");
}
} // namespace winmm

#pragma once

// What the tests of the firmware transfer in the app share: the message loop,
// the worker's progress window found the way a person sees it, and the texts
// of the outcome alerts.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <type_traits>

namespace quor::fixtures
{

inline const juce::String progressWindowTitle = "Sending New Firmware to Quor";
inline const juce::String completedText =
    "Update was completed.\nIf Quor powered down, please power it up now.";
inline const juce::String cancelledText = "Update was cancelled";

inline juce::String errorText(const char* code)
{
    return juce::String("Sorry, there was an error during the upgrade.\nThe error code returned was ") +
           code + "\n\nPlease check and try again.";
}

inline void pumpMessages(int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Pumps until the condition holds, running eachRound after every round; false
// if it still does not hold after the time-out.
inline bool pumpUntil(const std::function<bool()>& condition, int timeOutMs,
                      const std::function<void()>& eachRound = {})
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeOutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        pumpMessages(10);
        if (eachRound)
            eachRound();
    }
    return true;
}

// The first child of that type; a button only with that text, when a text is given.
template <typename ChildType>
ChildType* findChild(juce::Component& parent, const juce::String& buttonText = {})
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ChildType*>(child))
        {
            if constexpr (std::is_base_of_v<juce::Button, ChildType>)
                if (buttonText.isNotEmpty() && typed->getButtonText() != buttonText)
                    continue;
            return typed;
        }
    return nullptr;
}

// The worker's window while it is on the screen.
inline juce::AlertWindow* progressWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
            if (window->getName() == progressWindowTitle)
                return window;
    return nullptr;
}

} // namespace quor::fixtures

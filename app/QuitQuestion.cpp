#include "app/QuitQuestion.h"

namespace
{
// How often a showing question looks whether the update has ended by itself.
constexpr int updateWatchMs = 100;
} // namespace

const char* const QuitQuestion::title = "Quit Quor Manager?";
const char* const QuitQuestion::message =
    "The firmware update is still running.\n\n"
    "Quitting now stops it before it is complete, and Quor may be left without working firmware.";
const char* const QuitQuestion::keepUpdatingText = "Keep updating";
const char* const QuitQuestion::quitAnywayText = "Quit anyway";

QuitQuestion::QuitQuestion(Hooks hooksToUse) : hooks(std::move(hooksToUse)) {}

QuitQuestion::~QuitQuestion() = default;

void QuitQuestion::quitRequested()
{
    act(decision.quitRequested(hooks.updateRunning()));
}

void QuitQuestion::timerCallback()
{
    if (!hooks.updateRunning())
        act(decision.updateEnded());
}

void QuitQuestion::answered(int answer)
{
    stopTimer();
    questionWindow.reset();
    act(decision.answered(answer == quitAnyway, hooks.updateRunning()));
}

void QuitQuestion::act(quor::QuitAction action)
{
    using enum quor::QuitAction;
    if (action != askFirst && action != nothing)
    {
        stopTimer();
        questionWindow.reset();
    }

    switch (action)
    {
    case nothing:
        // A request while the question shows: bring it back to the front.
        if (questionWindow != nullptr)
            questionWindow->toFront(true);
        break;
    case quitNow:
        hooks.quit();
        break;
    case stopUpdateThenQuit:
        hooks.stopUpdate();
        hooks.quit();
        break;
    case withdrawQuestion:
        break;
    case askFirst:
    {
        questionWindow =
            std::make_unique<juce::AlertWindow>(title, message, juce::MessageBoxIconType::WarningIcon);
        // Return, Escape and closing the window all keep the update going;
        // only a click on the other button stops it.
        questionWindow->addButton(keepUpdatingText, keepUpdating, juce::KeyPress(juce::KeyPress::returnKey),
                                  juce::KeyPress(juce::KeyPress::escapeKey));
        questionWindow->addButton(quitAnywayText, quitAnyway);
        // The default is drawn as the one to take.
        for (auto* child : questionWindow->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*>(child);
                button != nullptr && button->getButtonText() == keepUpdatingText)
                button->setColour(juce::TextButton::buttonColourId,
                                  button->findColour(juce::TextButton::buttonOnColourId));
        // The progress window is modal; a modal window of its own above it
        // is the one that takes the clicks and keys.
        questionWindow->enterModalState(true,
                                        juce::ModalCallbackFunction::create(
                                            [this, shown = juce::Component::SafePointer<juce::AlertWindow>(
                                                       questionWindow.get())](int answer)
                                            {
                                                // The window goes with this object, so one still there means
                                                // this is too.
                                                if (shown != nullptr && shown == questionWindow.get())
                                                    answered(answer);
                                            }),
                                        false);
        startTimer(updateWatchMs);
        break;
    }
    }
}

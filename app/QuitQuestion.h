#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/QuitDecision.h"

#include <functional>
#include <memory>

// Stands between a quit request and the quit: while a firmware update runs it
// asks first, above the update's progress window, with "Keep updating" as the
// default; outside an update it quits at once.
class QuitQuestion : private juce::Timer
{
public:
    struct Hooks
    {
        std::function<bool()> updateRunning;
        // Stops the running update as its Cancel button does.
        std::function<void()> stopUpdate;
        std::function<void()> quit;
    };

    static const char* const title;
    static const char* const message;
    static const char* const keepUpdatingText;
    static const char* const quitAnywayText;

    explicit QuitQuestion(Hooks hooksToUse);
    ~QuitQuestion() override;

    void quitRequested();

    // The question while it is on the screen, else null.
    juce::AlertWindow* window() const { return questionWindow.get(); }

private:
    enum Answer
    {
        keepUpdating = 0, // also what closing the question or Escape gives
        quitAnyway = 1,
    };

    void timerCallback() override;
    void answered(int answer);
    void act(quor::QuitAction action);

    Hooks hooks;
    quor::QuitDecision decision;
    std::unique_ptr<juce::AlertWindow> questionWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuitQuestion)
};

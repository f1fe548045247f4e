#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/QuorSession.h"

#include <functional>
#include <memory>
#include <string>

// The screensaver off while it lives, as it was before afterwards: a blank
// screen in the middle of an update looks like a hung one.
class ScreenSaverOff
{
public:
    ScreenSaverOff() : wasEnabled(juce::Desktop::getInstance().isScreenSaverEnabled())
    {
        juce::Desktop::getInstance().setScreenSaverEnabled(false);
    }
    ~ScreenSaverOff() { juce::Desktop::getInstance().setScreenSaverEnabled(wasEnabled); }
    ScreenSaverOff(const ScreenSaverOff&) = delete;
    ScreenSaverOff& operator=(const ScreenSaverOff&) = delete;

private:
    bool wasEnabled;
};

// The update's modal window: title, status line, bar and Cancel, as the
// framework's progress window draws them. Every way to stop from here (Cancel,
// Escape, the window manager's close) calls onStop at once; Return does
// nothing, so that a stray Enter cannot stop an update.
class TransferProgressWindow : public juce::AlertWindow
{
public:
    TransferProgressWindow(const juce::String& title, double& progress, std::function<void()> onStopToUse);
    ~TransferProgressWindow() override;

    void userTriedToCloseWindow() override;
    bool keyPressed(const juce::KeyPress& key) override;

private:
    // The window gives its keyboard focus to Cancel, and a focused button
    // clicks itself on Return: this listener, heard before the button, takes
    // Return first.
    struct ReturnDoesNothing : juce::KeyListener
    {
        bool keyPressed(const juce::KeyPress& key, juce::Component*) override
        {
            return key.isKeyCode(juce::KeyPress::returnKey);
        }
    };

    std::function<void()> onStop;
    ReturnDoesNothing returnDoesNothing;
    juce::TextButton* cancelButton = nullptr;
};

// The progress window's shell over the session's update job: it shows the
// running transfer's status and bar under a modal window with Cancel, and
// keeps the screensaver off, while it lives. Made right after the session has
// started the job and destroyed once the session says it finished; every way
// to stop from the window goes through the session's end-message gate.
class DemoBackgroundThread : private QuorSession::Listener
{
public:
    explicit DemoBackgroundThread(QuorSession& sessionToUse);
    ~DemoBackgroundThread() override;

    // Stops the transfer through the end-message gate at once: unless the end
    // message is already on its way it is never sent, and the window goes.
    // True when that held.
    bool requestCancel();

    TransferProgressWindow& window() { return *progressWindow; }

private:
    void updateProgressed(double fraction, const std::string& status) override;
    void closeWindow();

    QuorSession& session;
    ScreenSaverOff screenSaverOff;
    // The bar reads this plain double on the message thread.
    double progress = 0.0;
    juce::String shownText;
    std::unique_ptr<TransferProgressWindow> progressWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DemoBackgroundThread)
};

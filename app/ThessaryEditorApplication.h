#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/JuceCompat.h"
#include "app/QuorLookAndFeel.h"

#include <memory>

class QuorSession;
class XEventPump;
class QuitQuestion;

// The application object: owns the session, the main window over it and the tooltip window.
class ThessaryEditorApplication : public juce::JUCEApplication
{
public:
    ThessaryEditorApplication();
    ~ThessaryEditorApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    // A second start: brings the window to the front.
    void anotherInstanceStarted(const juce::String& commandLine) override;
    // Quits at once, or first asks while a firmware update runs (QuitQuestion).
    void systemRequestedQuit() override;

    class MainWindow : public quor::compat::DocumentWindow
    {
    public:
        explicit MainWindow(const juce::String& name);
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

    // Start-up steps 2 to 8: the window with the main panel, centred, limited and shown.
    static std::unique_ptr<MainWindow> createMainWindow(const juce::String& name, QuorSession& session);

private:
    // First, so that it outlives every window that draws with it.
    ScopedQuorLookAndFeel lookAndFeel;
    // Before the window, which shows it and goes first.
    std::unique_ptr<QuorSession> session;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<QuitQuestion> quitQuestion;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<XEventPump> xEventPump;
    // False in a second instance, which the framework ends before initialise.
    bool initialised = false;
};

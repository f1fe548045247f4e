#include "app/DemoBackgroundThread.h"

namespace
{
const char* const windowTitle = "Sending New Firmware to Quor";

// The framework's dark scheme draws the bar's track in the window's own colour
// and the filled part almost black, so the user could not see how far the
// update has got. The scheme's accent on its darkest shade reads at a glance.
void useVisibleProgressBarColours()
{
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    if (auto* v4 = dynamic_cast<juce::LookAndFeel_V4*>(&lookAndFeel))
    {
        const auto& scheme = v4->getCurrentColourScheme();
        using Colour = juce::LookAndFeel_V4::ColourScheme::UIColour;
        lookAndFeel.setColour(juce::ProgressBar::backgroundColourId,
                              scheme.getUIColour(Colour::highlightedFill));
        lookAndFeel.setColour(juce::ProgressBar::foregroundColourId, scheme.getUIColour(Colour::defaultFill));
    }
}
} // namespace

TransferProgressWindow::TransferProgressWindow(const juce::String& title, double& progress,
                                               std::function<void()> onStopToUse)
    : juce::AlertWindow(title, {}, juce::MessageBoxIconType::NoIcon), onStop(std::move(onStopToUse))
{
    addButton("Cancel", 0);
    addProgressBarComponent(progress);
    // The button stops through the gate; the window goes when the worker says so.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
        {
            cancelButton = button;
            button->onClick = [this] { onStop(); };
            button->addKeyListener(&returnDoesNothing);
        }
}

TransferProgressWindow::~TransferProgressWindow()
{
    if (cancelButton != nullptr)
        cancelButton->removeKeyListener(&returnDoesNothing);
}

void TransferProgressWindow::userTriedToCloseWindow()
{
    onStop();
}

bool TransferProgressWindow::keyPressed(const juce::KeyPress& key)
{
    if (key.isKeyCode(juce::KeyPress::escapeKey))
    {
        onStop();
        return true;
    }
    // Taken, and nothing done: the framework would press the one button.
    return key.isKeyCode(juce::KeyPress::returnKey) || juce::AlertWindow::keyPressed(key);
}

DemoBackgroundThread::DemoBackgroundThread(QuorSession& sessionToUse) : session(sessionToUse)
{
    useVisibleProgressBarColours();
    progressWindow =
        std::make_unique<TransferProgressWindow>(windowTitle, progress, [this] { requestCancel(); });
    progressWindow->setMessage("Getting ready...");
    session.addListener(*this);
    if (session.updateRunning())
        progressWindow->enterModalState();
}

DemoBackgroundThread::~DemoBackgroundThread()
{
    session.removeListener(*this);
    closeWindow();
}

bool DemoBackgroundThread::requestCancel()
{
    if (!session.requestStop())
        return false;
    closeWindow();
    return true;
}

void DemoBackgroundThread::closeWindow()
{
    progressWindow->exitModalState(0);
    progressWindow->setVisible(false);
}

void DemoBackgroundThread::updateProgressed(double fraction, const std::string& status)
{
    progress = fraction;
    const juce::String text(status);
    if (text.isNotEmpty() && text != shownText)
    {
        shownText = text;
        progressWindow->setMessage(text);
    }
}

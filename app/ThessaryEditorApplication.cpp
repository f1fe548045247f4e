#include "app/ThessaryEditorApplication.h"

#include "app/ThessaryEditor.h"
#include "app/Typeface.h"
#include "midi/MidiManager.h"

#include <QuorVersion.h>

ThessaryEditorApplication::ThessaryEditorApplication() : tooltipWindow(nullptr, 700) {}

ThessaryEditorApplication::~ThessaryEditorApplication() = default;

const juce::String ThessaryEditorApplication::getApplicationName()
{
    return "Quor Manager";
}

const juce::String ThessaryEditorApplication::getApplicationVersion()
{
    return QUOR_VERSION_STRING;
}

bool ThessaryEditorApplication::moreThanOneInstanceAllowed()
{
    return false;
}

void ThessaryEditorApplication::initialise(const juce::String&)
{
    midiManager = std::make_unique<MidiManager>();
    mainWindow = createMainWindow(getApplicationName(), midiManager.get());
    useApplicationTypeface();
}

std::unique_ptr<ThessaryEditorApplication::MainWindow>
ThessaryEditorApplication::createMainWindow(const juce::String& name, MidiManager* manager)
{
    auto window = std::make_unique<MainWindow>(name);
    window->setResizable(true, false);
    window->setUsingNativeTitleBar(true);
    window->setContentOwned(new ThessaryEditor(manager), true);
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->setResizeLimits(496, 640, 1296, 1180);
    window->setVisible(true);
    return window;
}

void ThessaryEditorApplication::shutdown()
{
    // A second instance gets here without initialise having run: both are null then.
    mainWindow.reset();
    midiManager.reset();
}

void ThessaryEditorApplication::anotherInstanceStarted(const juce::String&) {}

void ThessaryEditorApplication::systemRequestedQuit()
{
    quit();
}

ThessaryEditorApplication::MainWindow::MainWindow(const juce::String& name)
    : juce::DocumentWindow(name,
                           juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::allButtons, true)
{
}

void ThessaryEditorApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

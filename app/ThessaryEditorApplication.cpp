#include "app/ThessaryEditorApplication.h"

#include "app/QuitQuestion.h"
#include "app/ThessaryEditor.h"
#include "app/Typeface.h"
#include "firmware/FirmwareUpdatePage.h"
#include "midi/MidiManager.h"

ThessaryEditorApplication::ThessaryEditorApplication() : tooltipWindow(nullptr, 700) {}

ThessaryEditorApplication::~ThessaryEditorApplication() = default;

const juce::String ThessaryEditorApplication::getApplicationName()
{
    return "Quor Manager";
}

const juce::String ThessaryEditorApplication::getApplicationVersion()
{
    return "1.0.1";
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

    const auto page = [this] { return midiManager != nullptr ? midiManager->firmwarePage : nullptr; };
    const auto updateRunning = [page]
    {
        auto* p = page();
        return p != nullptr && p->transferRunning();
    };
    const auto stopUpdate = [page]
    {
        if (auto* p = page())
            p->stopTransfer();
    };
    quitQuestion =
        std::make_unique<QuitQuestion>(QuitQuestion::Hooks{updateRunning, stopUpdate, [] { quit(); }});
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
    // A second instance gets here without initialise having run: all are null then.
    quitQuestion.reset();
    mainWindow.reset();
    midiManager.reset();
}

void ThessaryEditorApplication::anotherInstanceStarted(const juce::String&) {}

void ThessaryEditorApplication::systemRequestedQuit()
{
    if (quitQuestion != nullptr)
        quitQuestion->quitRequested();
    else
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

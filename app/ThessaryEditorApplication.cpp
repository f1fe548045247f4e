#include "app/ThessaryEditorApplication.h"

#include "app/FirmwareUpdatePage.h"
#include "app/QuitQuestion.h"
#include "app/RaiseWindow.h"
#include "app/ThessaryEditor.h"
#include "app/Typeface.h"
#include "app/WindowGraphics.h"
#include "app/XEventPump.h"
#include "session/QuorSession.h"

#include <QuorVersion.h>

#include <cstdio>

ThessaryEditorApplication::ThessaryEditorApplication() : tooltipWindow(nullptr, 700) {}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
ThessaryEditorApplication::~ThessaryEditorApplication() = default;

const juce::String ThessaryEditorApplication::getApplicationName()
{
    // Also the main window's title, by which a second start looks for the running window.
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
    initialised = true;
    if (!waitForWindowGraphics(std::chrono::seconds(10)))
    {
        reportNoWindowGraphics();
        setApplicationReturnValue(1);
        quit();
        return;
    }
    xEventPump = std::make_unique<XEventPump>();
    session = std::make_unique<QuorSession>();
    mainWindow = createMainWindow(getApplicationName(), *session);
    useApplicationTypeface();

    const auto updateRunning = [this] { return session != nullptr && session->updateRunning(); };
    // As the window's Cancel does: the window goes once the stop holds.
    const auto stopUpdate = [this]
    {
        auto* panel = mainWindow != nullptr ? dynamic_cast<ThessaryEditor*>(mainWindow->getContentComponent())
                                            : nullptr;
        if (auto* page = panel != nullptr ? panel->firmwarePage() : nullptr)
            page->stopTransfer();
        else if (session != nullptr)
            session->requestStop();
    };
    quitQuestion =
        std::make_unique<QuitQuestion>(QuitQuestion::Hooks{updateRunning, stopUpdate, [] { quit(); }});
}

std::unique_ptr<ThessaryEditorApplication::MainWindow>
ThessaryEditorApplication::createMainWindow(const juce::String& name, QuorSession& session)
{
    auto window = std::make_unique<MainWindow>(name);
    window->setResizable(true, false);
    window->setUsingNativeTitleBar(true);
    window->setContentOwned(new ThessaryEditor(session), true);
    window->centreWithSize(window->getWidth(), window->getHeight());
    const auto asked = window->getBounds();
    window->setResizeLimits(496, 640, 1296, 1180);
    window->setVisible(true);
    // Where the native frame's size is known (Windows) the limits hold the
    // whole window, title bar included, and the content came out a title bar
    // short of the size the limits give it where they hold the content alone.
    // The content gets that size.
    const auto* limits = window->getConstrainer();
    window->setContentComponentSize(
        juce::jlimit(limits->getMinimumWidth(), limits->getMaximumWidth(), asked.getWidth()),
        juce::jlimit(limits->getMinimumHeight(), limits->getMaximumHeight(), asked.getHeight()));
    return window;
}

void ThessaryEditorApplication::shutdown()
{
    // A second instance gets here without initialise having run: all are null then.
    // The running one comes forward instead.
    if (!initialised)
        std::fputs(
            raiseRunningInstanceWindow(getApplicationName())
                ? "quor-manager: Quor Manager is already running; its window is brought to the front.\n"
                : "quor-manager: Quor Manager is already running, with no window on this display.\n",
            stderr);
    quitQuestion.reset();
    mainWindow.reset();
    // Stops a transfer still running (the quit question asked first) and waits for it.
    session.reset();
    xEventPump.reset();
}

void ThessaryEditorApplication::anotherInstanceStarted(const juce::String&)
{
    // Someone looking for the program gets the one that is open, restored if it was minimised.
    if (mainWindow != nullptr)
        raiseAboveOtherWindows(*mainWindow);
}

void ThessaryEditorApplication::systemRequestedQuit()
{
    // There is no quit question before initialise has finished or once shutdown has begun; the
    // program then quits unasked.
    if (quitQuestion != nullptr)
        quitQuestion->quitRequested();
    else
        quit();
}

// The colour is a base class argument, so it comes from the desktop's default look and feel: the
// window has none to ask yet.
ThessaryEditorApplication::MainWindow::MainWindow(const juce::String& name)
    : quor::compat::DocumentWindow(name,
                                   juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                                       juce::ResizableWindow::backgroundColourId),
                                   juce::DocumentWindow::allButtons, true)
{
}

// The window does not close itself: the application may first have to ask.
void ThessaryEditorApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

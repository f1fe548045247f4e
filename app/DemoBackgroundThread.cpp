#include "app/DemoBackgroundThread.h"

#include "app/FirmwareUpdatePage.h"
#include "session/StreamByteSource.h"
#include "core/TransferLoop.h"
#include "midi/MidiManager.h"

namespace
{
const char* const windowTitle = "Sending New Firmware to Quor";
// How often the window takes up the worker's progress: often enough for the
// bar and the kilobytes to be seen moving.
constexpr int progressRelayMs = 250;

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

WorkerLink::WorkerLink(juce::Thread& threadToUse, MidiManager* managerToUse, juce::WaitableEvent& eventToUse,
                       const FirmwareUpdatePage& pageToUse, WorkerProgress& progressToUse,
                       EndMessageGate& gateToUse)
    : thread(threadToUse), manager(managerToUse), event(eventToUse), page(pageToUse),
      workerProgress(progressToUse), gate(gateToUse)
{
}

// A stop from the gate also tells the thread to exit (requestCancel).
bool WorkerLink::shouldExit() const
{
    return thread.threadShouldExit();
}

bool WorkerLink::claimEndMessage()
{
    return !thread.threadShouldExit() && gate.claimEndMessage();
}

double WorkerLink::millisecondsNow() const
{
    return juce::Time::getMillisecondCounterHiRes();
}

// With no output open the message reaches nobody and the transfer goes on, to
// end in a time-out; only a port that refused it is a failed send. The
// worker's progress window is modal, so the output cannot change between the
// two calls; anyone else sending over this link must keep the ports as they are.
bool WorkerLink::send(quor::Bytes message)
{
    if (manager == nullptr)
        return true;
    const bool outputOpen = manager->hasOutput();
    return manager->sendMessage(message) || !outputOpen;
}

bool WorkerLink::deliverSent()
{
    return manager == nullptr || manager->drainOutput();
}

void WorkerLink::clearAck()
{
    event.reset();
}

bool WorkerLink::waitForAck(int milliseconds)
{
    return event.wait(milliseconds);
}

std::uint8_t WorkerLink::ackStatus() const
{
    return page.updateAckStatus.load();
}

std::uint64_t WorkerLink::acksReceived() const
{
    return page.updateAckCount.load();
}

void WorkerLink::progress(double fraction, const std::string& statusText)
{
    workerProgress.fraction.store(fraction);
    // The text changes once a kilobyte; only then is it worth handing on.
    if (statusText != lastText)
    {
        lastText = statusText;
        workerProgress.postText(juce::String(statusText));
    }
}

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

void DemoBackgroundThread::ProgressRelay::timerCallback()
{
    owner.progress = owner.workerProgress.fraction.load();
    if (auto text = owner.workerProgress.takeText())
        owner.progressWindow->setMessage(*text);
}

DemoBackgroundThread::DemoBackgroundThread(FirmwareUpdatePage* pageToUse, MidiManager* midiManagerToUse,
                                           juce::WaitableEvent* ackEventToUse)
    : juce::Thread("Firmware transfer"), page(pageToUse), midiManager(midiManagerToUse),
      ackEvent(ackEventToUse),
      sleepInhibitor(pageToUse != nullptr ? pageToUse->loginManagerBus : std::string())
{
    if (page != nullptr)
    {
        acceptedFile = page->acceptedFile;
        updateBytes = page->acceptedBytes;
    }
    useVisibleProgressBarColours();
    progressWindow =
        std::make_unique<TransferProgressWindow>(windowTitle, progress, [this] { requestCancel(); });
    progressWindow->setMessage("Getting ready...");
}

// The thread ends within one short wait once told to; it is waited for, never killed.
DemoBackgroundThread::~DemoBackgroundThread()
{
    signalThreadShouldExit();
    waitForThreadToExit(-1);
    cancelPendingUpdate();
}

void DemoBackgroundThread::start()
{
    progressRelay.startTimer(progressRelayMs);
    if (!startThread(juce::Thread::Priority::normal))
    {
        // No thread to be had: nothing was sent, and the page hears so at once.
        outcome.record(quor::transfer::cancelled);
        triggerAsyncUpdate();
        return;
    }
    progressWindow->enterModalState();
}

bool DemoBackgroundThread::requestCancel()
{
    if (!endGate.requestStop())
        return false;
    // Recorded before the thread hears of it, so that what the stopped worker
    // returns cannot pass for the outcome.
    outcome.record(quor::transfer::cancelled);
    signalThreadShouldExit();
    closeWindow();
    return true;
}

void DemoBackgroundThread::closeWindow()
{
    progressRelay.stopTimer();
    progressWindow->exitModalState(0);
    progressWindow->setVisible(false);
}

void DemoBackgroundThread::run()
{
    workerProgress.postText("Opening Firmware Update File");

    // Only a file the page accepted is sent, and only as it was accepted.
    std::uint8_t result = quor::transfer::fileChanged;
    if (acceptedFile && page != nullptr && ackEvent != nullptr)
    {
        quor::MemoryByteSource source{quor::Bytes(updateBytes)};
        WorkerLink link(*this, midiManager, *ackEvent, *page, workerProgress, endGate);
        result = quor::runTransfer(source, link, acceptedFile);
    }
    // A stop that came after the end message was claimed comes too late: the
    // synth is taking the firmware, and the worker's own result stands.
    outcome.record(result);
    triggerAsyncUpdate();
}

void DemoBackgroundThread::handleAsyncUpdate()
{
    waitForThreadToExit(-1); // run() has returned; the thread is on its way out
    closeWindow();
    const auto code = outcome.get().value_or(quor::transfer::cancelled);
    if (page != nullptr)
    {
        page->runningTransfer = nullptr;
        page->postMessage(new BasicMessage(code));
    }
    delete this;
}

void DemoBackgroundThread::abandon()
{
    requestCancel();
    signalThreadShouldExit();
    waitForThreadToExit(-1);
    delete this;
}

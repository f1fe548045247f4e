#include "firmware/DemoBackgroundThread.h"

#include "firmware/FirmwareUpdatePage.h"
#include "firmware/StreamByteSource.h"
#include "firmware/TransferLoop.h"
#include "midi/MidiManager.h"

namespace
{
constexpr int cancellingTimeOutMs = 10000;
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

DemoBackgroundThread::DemoBackgroundThread(FirmwareUpdatePage* pageToUse, MidiManager* midiManagerToUse,
                                           juce::WaitableEvent* ackEventToUse)
    : juce::ThreadWithProgressWindow("Sending New Firmware to Quor", true, true, cancellingTimeOutMs, {},
                                     nullptr),
      page(pageToUse), midiManager(midiManagerToUse), ackEvent(ackEventToUse),
      sleepInhibitor(pageToUse != nullptr ? pageToUse->loginManagerBus : std::string())
{
    if (page != nullptr)
    {
        filePath = page->firmwareFilePath;
        acceptedFile = page->acceptedFile;
    }
    useVisibleProgressBarColours();
    setStatusMessage("Getting ready...");
}

// Stop the thread before the members it uses go.
DemoBackgroundThread::~DemoBackgroundThread()
{
    stopThread(cancellingTimeOutMs);
}

void DemoBackgroundThread::start()
{
    progressRelay.startTimer(progressRelayMs);
    if (auto* window = getAlertWindow())
        for (auto* child : window->getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(child))
                button->addListener(this);
    launchThread(juce::Thread::Priority::normal);
}

bool DemoBackgroundThread::requestCancel()
{
    const bool stopped = endGate.requestStop();
    if (stopped)
        signalThreadShouldExit();
    return stopped;
}

void DemoBackgroundThread::run()
{
    setStatusMessage("Opening Firmware Update File");

    // Only a file the page accepted is sent, and only as it was accepted.
    if (!acceptedFile)
    {
        resultCode = quor::transfer::fileChanged;
        return;
    }
    auto fileStream = std::make_unique<juce::FileInputStream>(juce::File(filePath));
    if (!fileStream->openedOk())
    {
        resultCode = quor::transfer::cannotOpen;
        return;
    }
    updateFile = std::move(fileStream);

    StreamByteSource source(*updateFile);
    WorkerLink link(*this, midiManager, *ackEvent, *page, workerProgress, endGate);
    resultCode = quor::runTransfer(source, link, acceptedFile);

    updateFile.reset();
}

void DemoBackgroundThread::threadComplete(bool userPressedCancel)
{
    // Once the end message has gone the synth is taking the firmware: a Cancel
    // that came after it must not report the update as cancelled.
    if ((userPressedCancel || endGate.stopRequested()) && !endGate.endMessageClaimed())
        resultCode = quor::transfer::cancelled;
    updateFile.reset();
    if (page != nullptr)
    {
        page->runningTransfer = nullptr;
        page->postMessage(new BasicMessage(resultCode));
    }
    delete this;
}

void DemoBackgroundThread::abandon()
{
    stopThread(cancellingTimeOutMs);
    updateFile.reset();
    delete this;
}

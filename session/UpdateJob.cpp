#include "session/UpdateJob.h"

#include "midi/MidiManager.h"

#include <chrono>

WorkerLink::WorkerLink(juce::Thread& threadToUse, MidiManager& managerToUse, AckMailbox& mailboxToUse,
                       WorkerProgress& progressToUse, EndMessageGate& gateToUse)
    : thread(threadToUse), manager(managerToUse), mailbox(mailboxToUse), workerProgress(progressToUse),
      gate(gateToUse), holdsInput(manager.holdInput(true)), readsInput(holdsInput)
{
}

WorkerLink::~WorkerLink()
{
    if (holdsInput)
        manager.holdInput(false);
}

// A stop from the gate also tells the thread to exit (UpdateJob::requestStop).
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
// end in a time-out; only a port that refused it is a failed send. The ports
// do not change while a transfer runs (the window is modal, the command line
// chooses them first); anyone else sending over this link must keep them as they are.
bool WorkerLink::send(quor::Bytes message)
{
    const bool outputOpen = manager.hasOutput();
    return manager.sendMessage(message) || !outputOpen;
}

bool WorkerLink::deliverSent()
{
    return manager.drainOutput();
}

void WorkerLink::clearAck()
{
    mailbox.arrived.reset();
}

// With the input held, the acknowledgement is read on this thread, where it
// is awaited, and reaches the mailbox before the read returns.
bool WorkerLink::waitForAck(int milliseconds)
{
    if (readsInput)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;)
        {
            if (mailbox.arrived.wait(0))
                return true;
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            if (!manager.readInputHere(left))
            {
                // Let go of (another port chosen) or failed: the mailbox alone from now on.
                readsInput = false;
                return mailbox.arrived.wait(static_cast<int>(left.count()));
            }
        }
    }
    return mailbox.arrived.wait(milliseconds);
}

std::uint8_t WorkerLink::ackStatus() const
{
    return mailbox.latestStatus.load();
}

std::uint64_t WorkerLink::acksReceived() const
{
    return mailbox.received.load();
}

void WorkerLink::progress(double fraction, const std::string& statusText)
{
    workerProgress.fraction.store(fraction);
    // The text changes once a kilobyte; only then is it worth handing on.
    if (statusText != lastText)
    {
        lastText = statusText;
        workerProgress.postText(statusText);
    }
}

UpdateJob::UpdateJob(MidiManager& managerToUse, AckMailbox& mailboxToUse,
                     const AcceptedUpdateFile& fileToSend, const std::string& loginManagerBus,
                     std::function<void()> endedToUse)
    : juce::Thread("Firmware transfer"), manager(managerToUse), mailbox(mailboxToUse), file(fileToSend),
      ended(std::move(endedToUse)), sleepInhibitor(loginManagerBus)
{
}

// The thread ends within one short wait once told to; it is waited for, never killed.
UpdateJob::~UpdateJob()
{
    requestStop();
    signalThreadShouldExit();
    waitForThreadToExit(-1);
}

bool UpdateJob::start()
{
    if (startThread(juce::Thread::Priority::normal))
        return true;
    // No thread to be had: nothing was sent.
    firstOutcome.record(quor::transfer::cancelled);
    if (ended)
        ended();
    return false;
}

bool UpdateJob::requestStop()
{
    if (!endGate.requestStop())
        return false;
    // Recorded before the thread hears of it, so that what the stopped worker
    // returns cannot pass for the outcome.
    firstOutcome.record(quor::transfer::cancelled);
    signalThreadShouldExit();
    return true;
}

void UpdateJob::waitUntilEnded()
{
    waitForThreadToExit(-1);
}

void UpdateJob::run()
{
    workerProgress.postText("Opening Firmware Update File");
    // Only the file as it was accepted is sent: its bytes, checked against what the check saw.
    quor::MemoryByteSource source{quor::Bytes(file.bytes)};
    WorkerLink link(*this, manager, mailbox, workerProgress, endGate);
    const auto result = quor::runTransfer(source, link, file.fingerprint);
    // A stop that came after the end message was claimed comes too late: the
    // synth is taking the firmware, and the worker's own result stands.
    firstOutcome.record(result);
    if (ended)
        ended();
}

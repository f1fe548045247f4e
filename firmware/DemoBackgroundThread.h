#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/SleepInhibitor.h"
#include "firmware/FileDigest.h"
#include "firmware/TransferLoop.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class FirmwareUpdatePage;
class MidiManager;

// What the worker last reported, left for the message thread to show. The
// worker never touches the window itself: the window holds its message lock
// while it lays out a new text, and a worker waiting for that lock would hold
// up the next message.
class WorkerProgress
{
public:
    std::atomic<double> fraction{0.0};

    void postText(const juce::String& text)
    {
        const std::lock_guard lock(textLock);
        latestText = text;
        textChanged = true;
    }
    // The text posted since the last call, if any.
    std::optional<juce::String> takeText()
    {
        const std::lock_guard lock(textLock);
        if (!std::exchange(textChanged, false))
            return std::nullopt;
        return latestText;
    }

private:
    std::mutex textLock;
    juce::String latestText;
    bool textChanged = false;
};

// Who wins the end of a transfer: a stop asked for by the user, or the worker
// about to send the end message. Whichever comes first holds; the other learns
// it came too late.
class EndMessageGate
{
public:
    // The user's side (Cancel, quitting): true when the end message has not
    // been claimed, so it will never be sent.
    bool requestStop()
    {
        auto expected = State::running;
        return state.compare_exchange_strong(expected, State::stopRequested) ||
               expected == State::stopRequested;
    }
    // The worker's side, right before the end message: true when no stop was
    // asked for; from then on a stop comes too late.
    bool claimEndMessage()
    {
        auto expected = State::running;
        return state.compare_exchange_strong(expected, State::endMessageClaimed);
    }
    bool stopRequested() const { return state.load() == State::stopRequested; }
    bool endMessageClaimed() const { return state.load() == State::endMessageClaimed; }

private:
    enum class State
    {
        running,
        stopRequested,
        endMessageClaimed,
    };
    std::atomic<State> state{State::running};
};

// The worker's view of the link: the MIDI output, the page's acknowledgement
// event and status, and the progress left for the window. It runs on the
// given thread and stops when that thread is told to exit.
class WorkerLink : public quor::TransferLink
{
public:
    WorkerLink(juce::Thread& threadToUse, MidiManager* managerToUse, juce::WaitableEvent& eventToUse,
               const FirmwareUpdatePage& pageToUse, WorkerProgress& progressToUse, EndMessageGate& gateToUse);

    bool shouldExit() const override;
    bool claimEndMessage() override;
    double millisecondsNow() const override;
    bool send(quor::Bytes message) override;
    void clearAck() override;
    bool waitForAck(int milliseconds) override;
    std::uint8_t ackStatus() const override;
    std::uint64_t acksReceived() const override;
    void progress(double fraction, const std::string& statusText) override;

private:
    juce::Thread& thread;
    MidiManager* manager;
    juce::WaitableEvent& event;
    const FirmwareUpdatePage& page; // what the acknowledgement handler stores
    WorkerProgress& workerProgress;
    EndMessageGate& gate;
    std::string lastText;
};

// Sends an accepted update file to the synth on its own thread under a modal
// progress window with Cancel, waiting for the synth's acknowledgement after
// each message. One instance serves one transfer and deletes itself at the end.
class DemoBackgroundThread : public juce::ThreadWithProgressWindow, private juce::Button::Listener
{
public:
    DemoBackgroundThread(FirmwareUpdatePage* pageToUse, MidiManager* midiManagerToUse,
                         juce::WaitableEvent* ackEventToUse);
    ~DemoBackgroundThread() override;

    // Shows the window and starts the thread.
    void start();

    void run() override;
    void threadComplete(bool userPressedCancel) override;

    // Stops the transfer as Cancel does, on the message thread: unless the end
    // message is already on its way it is never sent. True when that held.
    bool requestCancel();

    // For a quit mid-transfer: stops the thread, closes the file, posts nothing and deletes this.
    void abandon();

private:
    // The framework's progress value is a plain double that its progress bar
    // reads on the message thread, so the worker leaves its fraction and text
    // in workerProgress and a timer on the message thread passes them on, a
    // few times a second: each new value costs the message thread a repaint,
    // and the acks that pace the transfer wait behind it.
    class ProgressRelay : public juce::Timer
    {
    public:
        explicit ProgressRelay(DemoBackgroundThread& ownerToUse) : owner(ownerToUse) {}
        void timerCallback() override
        {
            owner.setProgress(owner.workerProgress.fraction.load());
            if (auto text = owner.workerProgress.takeText())
                owner.setStatusMessage(*text);
        }

    private:
        DemoBackgroundThread& owner;
    };

    // The framework tells the thread to stop only on its window's next timer
    // tick; a click on Cancel stops it at once, so that the end message cannot
    // slip out in between.
    void buttonClicked(juce::Button*) override { requestCancel(); }

    FirmwareUpdatePage* page;
    MidiManager* midiManager;
    juce::WaitableEvent* ackEvent;
    // The file as the page accepted it, taken when the transfer is made.
    juce::String filePath;
    std::optional<quor::FileFingerprint> acceptedFile;
    EndMessageGate endGate;
    // The computer stays awake for exactly the worker's life, however it ends.
    SleepInhibitor sleepInhibitor;
    std::unique_ptr<juce::InputStream> updateFile;
    std::uint8_t resultCode = 0;
    WorkerProgress workerProgress;
    ProgressRelay progressRelay{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DemoBackgroundThread)
};

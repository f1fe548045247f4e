#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/SleepInhibitor.h"
#include "core/FileDigest.h"
#include "core/TransferLoop.h"

#include <functional>
#include <vector>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class FirmwareUpdatePage;
class MidiManager;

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

// The first outcome of a transfer, as it happened: a failure the worker met
// is not overwritten by a Cancel that came after it, and a Cancel is not
// overwritten by what the stopped worker then returns.
class FirstOutcome
{
public:
    void record(std::uint8_t code)
    {
        int expected = none;
        outcome.compare_exchange_strong(expected, code);
    }
    std::optional<std::uint8_t> get() const
    {
        const int code = outcome.load();
        return code == none ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>(code));
    }

private:
    static constexpr int none = -1;
    std::atomic<int> outcome{none};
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
    bool deliverSent() override;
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

// Sends an accepted update file to the synth on its own thread under a modal
// progress window with Cancel, waiting for the synth's acknowledgement after
// each message. It sends the bytes the page read and checked at load, so it
// reads no file and nothing it does can stall on one. One instance serves one
// transfer and deletes itself once its thread has ended; its thread is never
// killed.
class DemoBackgroundThread : public juce::Thread, private juce::AsyncUpdater
{
public:
    DemoBackgroundThread(FirmwareUpdatePage* pageToUse, MidiManager* midiManagerToUse,
                         juce::WaitableEvent* ackEventToUse);
    ~DemoBackgroundThread() override;

    // Shows the window and starts the thread.
    void start();

    void run() override;

    // Stops the transfer, on the message thread, through the end-message gate
    // at once: unless the end message is already on its way it is never sent,
    // and the window goes. True when that held.
    bool requestCancel();

    // For a quit mid-transfer: stops the thread, waits for it, posts nothing and deletes this.
    void abandon();

    TransferProgressWindow& window() { return *progressWindow; }

private:
    // The progress bar reads a plain double on the message thread, so the
    // worker leaves its fraction and text in workerProgress and this timer
    // passes them on, a few times a second: each new value costs the message
    // thread a repaint, and the acks that pace the transfer wait behind it.
    class ProgressRelay : public juce::Timer
    {
    public:
        explicit ProgressRelay(DemoBackgroundThread& ownerToUse) : owner(ownerToUse) {}
        void timerCallback() override;

    private:
        DemoBackgroundThread& owner;
    };

    // On the message thread once run() has returned.
    void handleAsyncUpdate() override;
    void closeWindow();

    FirmwareUpdatePage* page;
    MidiManager* midiManager;
    juce::WaitableEvent* ackEvent;
    // The file as the page accepted it, taken when the transfer is made.
    std::optional<quor::FileFingerprint> acceptedFile;
    std::vector<std::uint8_t> updateBytes;
    EndMessageGate endGate;
    FirstOutcome outcome;
    // The computer stays awake for exactly the worker's life, however it ends.
    SleepInhibitor sleepInhibitor;
    ScreenSaverOff screenSaverOff;
    double progress = 0.0;
    std::unique_ptr<TransferProgressWindow> progressWindow;
    WorkerProgress workerProgress;
    ProgressRelay progressRelay{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DemoBackgroundThread)
};

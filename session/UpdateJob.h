#pragma once

// One firmware transfer: the bytes of an accepted update file sent to the synth
// on a thread of its own, each message awaiting the synth's acknowledgement.
// No widget: the window and the command line both show what it reports.

#include "core/FileDigest.h"
#include "core/TransferLoop.h"
#include "session/SleepInhibitor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class MidiManager;

// The synth's firmware acknowledgements, as the MIDI thread hands them in:
// the status, then the count, then the signal, so that whoever sees the count
// or the event sees that status. It lives as long as the session, whether or
// not a transfer runs.
class AckMailbox
{
public:
    // Any thread (the MIDI thread in the app).
    void post(std::uint8_t status)
    {
        latestStatus = status;
        ++received;
        arrived.signal();
    }

    std::atomic<std::uint8_t> latestStatus{0};
    std::atomic<std::uint64_t> received{0}; // acknowledgements posted so far
    juce::WaitableEvent arrived;            // resets itself after each successful wait
};

// What the worker last reported, left for the message thread to show. The
// worker never touches a window itself: a window holds its message lock while
// it lays out a new text, and a worker waiting for that lock would hold up the
// next message.
class WorkerProgress
{
public:
    std::atomic<double> fraction{0.0};

    void postText(const std::string& text)
    {
        const std::lock_guard lock(textLock);
        latestText = text;
        textChanged = true;
    }
    // The text posted since the last call, if any.
    std::optional<std::string> takeText()
    {
        const std::lock_guard lock(textLock);
        if (!std::exchange(textChanged, false))
            return std::nullopt;
        return latestText;
    }

private:
    std::mutex textLock;
    std::string latestText;
    bool textChanged = false;
};

// Who wins the end of a transfer: a stop asked for by the user, or the worker
// about to send the end message. Whichever comes first holds; the other learns
// it came too late.
class EndMessageGate
{
public:
    // The user's side (Cancel, Ctrl+C, quitting): true when the end message
    // has not been claimed, so it will never be sent.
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
// is not overwritten by a stop that came after it, and a stop is not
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

// An update file as the check accepted it: what the check saw, and its bytes
// as read then. The transfer sends those bytes and never reads the file again.
struct AcceptedUpdateFile
{
    std::string path;
    quor::FirmwareVersion version;
    quor::FileFingerprint fingerprint;
    std::vector<std::uint8_t> bytes;
};

// The worker's view of the link: the MIDI output, the acknowledgement mailbox,
// the progress left for the message thread and the end-message gate. It runs
// on the given thread and stops when that thread is told to exit.
class WorkerLink : public quor::TransferLink
{
public:
    // Holds the chosen input for the worker's own reading while the link
    // lives, where the input can be read so (MidiManager::holdInput).
    WorkerLink(juce::Thread& threadToUse, MidiManager& managerToUse, AckMailbox& mailboxToUse,
               WorkerProgress& progressToUse, EndMessageGate& gateToUse);
    ~WorkerLink() override;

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
    MidiManager& manager;
    AckMailbox& mailbox;
    WorkerProgress& workerProgress;
    EndMessageGate& gate;
    std::string lastText;
    const bool holdsInput;   // the input was held for this link
    bool readsInput = false; // acknowledgements are read here (till the input is let go or fails)
    JUCE_DECLARE_NON_COPYABLE(WorkerLink)
};

// Sends one accepted update file on its own thread. The computer is kept
// awake for exactly the thread's life. Its thread is never killed: the
// destructor stops the transfer through the gate and waits for it. Made,
// started, asked to stop and destroyed on the message thread.
class UpdateJob : private juce::Thread
{
public:
    // ended: called once on the worker's thread when the transfer is over
    // (its last act; the thread is on its way out), or at once by start()
    // when no thread can be had.
    UpdateJob(MidiManager& managerToUse, AckMailbox& mailboxToUse, const AcceptedUpdateFile& file,
              const std::string& loginManagerBus, std::function<void()> ended);
    ~UpdateJob() override;

    // Starts the thread; false when none could be had (the outcome is then
    // transfer::cancelled: nothing was sent).
    bool start();

    // Stops the transfer through the end-message gate: true when the end
    // message is still held back, so it is never sent; false when it was
    // already claimed, and the synth is taking the firmware.
    bool requestStop();

    // Waits for the thread to be gone; after `ended` it returns at once.
    void waitUntilEnded();

    // The transfer's first outcome, once there is one.
    std::optional<std::uint8_t> outcome() const { return firstOutcome.get(); }
    bool holdsSleepLock() const { return sleepInhibitor.holdsLock(); }

    WorkerProgress& progress() { return workerProgress; }

private:
    void run() override;

    MidiManager& manager;
    AckMailbox& mailbox;
    // A copy of the file as accepted, so the session may accept another meanwhile.
    const AcceptedUpdateFile file;
    std::function<void()> ended;
    EndMessageGate endGate;
    FirstOutcome firstOutcome;
    WorkerProgress workerProgress;
    SleepInhibitor sleepInhibitor;

    JUCE_DECLARE_NON_COPYABLE(UpdateJob)
};

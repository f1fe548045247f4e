#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/SleepInhibitor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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

// Sends an accepted update file to the synth on its own thread under a modal
// progress window with Cancel, waiting for the synth's acknowledgement after
// each message. One instance serves one transfer and deletes itself at the end.
class DemoBackgroundThread : public juce::ThreadWithProgressWindow
{
public:
    DemoBackgroundThread(FirmwareUpdatePage* pageToUse, MidiManager* midiManagerToUse,
                         juce::WaitableEvent* ackEventToUse);
    ~DemoBackgroundThread() override;

    // Shows the window and starts the thread.
    void start();

    void run() override;
    void threadComplete(bool userPressedCancel) override;

    // For a quit mid-transfer: stops the thread, closes the file, posts nothing and deletes this.
    void abandon();

    // Asks the worker to stop as Cancel does, from the message thread: it
    // sends nothing more, and the result is "cancelled" unless the end
    // message had already gone.
    void requestStop();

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

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> endMessageSent{false};

    FirmwareUpdatePage* page;
    MidiManager* midiManager;
    juce::WaitableEvent* ackEvent;
    // The computer stays awake for exactly the worker's life, however it ends.
    SleepInhibitor sleepInhibitor;
    std::unique_ptr<juce::InputStream> updateFile;
    std::uint8_t resultCode = 0;
    WorkerProgress workerProgress;
    ProgressRelay progressRelay{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DemoBackgroundThread)
};

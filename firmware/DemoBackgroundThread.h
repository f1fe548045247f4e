#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

class FirmwareUpdatePage;
class MidiManager;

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

private:
    // The framework's progress value is a plain double that its progress bar
    // reads on the message thread, so the worker leaves its fraction here and
    // a timer on the message thread passes it on.
    class ProgressRelay : public juce::Timer
    {
    public:
        explicit ProgressRelay(DemoBackgroundThread& ownerToUse) : owner(ownerToUse) {}
        void timerCallback() override { owner.setProgress(owner.workerProgress.load()); }

    private:
        DemoBackgroundThread& owner;
    };

    FirmwareUpdatePage* page;
    MidiManager* midiManager;
    juce::WaitableEvent* ackEvent;
    std::unique_ptr<juce::InputStream> updateFile;
    std::uint8_t resultCode = 0;
    std::atomic<double> workerProgress{0.0};
    ProgressRelay progressRelay{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DemoBackgroundThread)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
    FirmwareUpdatePage* page;
    MidiManager* midiManager;
    juce::WaitableEvent* ackEvent;
    std::unique_ptr<juce::InputStream> updateFile;
    std::uint8_t resultCode = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DemoBackgroundThread)
};

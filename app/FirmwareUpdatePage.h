#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/UpdateFile.h"
#include "core/SynthReplyListener.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ThessaryEditor;
class MidiManager;
class DemoBackgroundThread;

// What the page shows in an alert box; replaceable so tests can see it.
struct PageAlert
{
    juce::MessageBoxIconType icon;
    juce::String title;
    juce::String message;
};

// The "Firmware Upgrade" tab: seven steps leading through an update, the
// synth's system information, loading the update file and launching the transfer.
class FirmwareUpdatePage : public juce::Component,
                           public juce::Button::Listener,
                           public juce::MessageListener,
                           public quor::SynthReplyListener
{
public:
    FirmwareUpdatePage(ThessaryEditor* panelToUse, MidiManager* midiManagerToUse);
    ~FirmwareUpdatePage() override;

    void buttonClicked(juce::Button* button) override;
    void handleMessage(const juce::Message& message) override;

    // The synth's replies as the dispatcher decoded them: the versions and
    // serial number shown, and a system information reply opens step 5.
    void systemInformationReceived(const quor::SystemInfo& info) override;
    void serialNumberReceived(const quor::SerialNumber& digits) override;
    // Stored for the transfer's worker: status, then count, then the signal.
    void firmwareAckReceived(std::uint8_t status) override;

    // Back to the not-started state; keeps versions, path and the last ack status.
    void resetProcedure();

    // Sends the system information and serial number requests.
    void requestSystemInformation();
    // Chooses, checks and records an update file.
    void loadUpdateFile();
    // The same load operation for a file already chosen (in the dialog, or dropped on the window).
    void loadUpdateFileFrom(const juce::File& file);
    // Whether dropping these files loads one now: exactly one *.syx file, while step 5 is open
    // (the load button usable) and no transfer runs.
    bool acceptsDroppedFiles(const juce::StringArray& paths) const;
    // Loads the one dropped update file, as choosing it would; any other drop does nothing.
    void loadDroppedFiles(const juce::StringArray& paths);
    void startUpdate();

    bool transferRunning() const { return runningTransfer != nullptr; }
    // Stops the running transfer, if any, as its Cancel button does: the end
    // message is held back and the synth is not told to take the firmware.
    void stopTransfer();

    // Replaceable views of the outside world; the defaults are the framework's.
    std::function<void(const PageAlert&)> showAlert;
    // Returns the chosen file, or a default File when the user cancelled.
    std::function<juce::File()> chooseUpdateFile;

    ThessaryEditor* panel;
    MidiManager* midiManager;

    quor::FirmwareVersion synthVersion;
    quor::FirmwareVersion fileVersion;
    juce::String firmwareFilePath;
    // What the check saw of the accepted file, and its bytes as read then:
    // the transfer sends those bytes and never reads the file again.
    std::optional<quor::FileFingerprint> acceptedFile;
    std::vector<std::uint8_t> acceptedBytes;
    // The D-Bus bus on which a transfer asks the login manager to keep the
    // computer awake; empty for the system bus.
    std::string loginManagerBus;
    std::atomic<std::uint8_t> updateAckStatus{0};
    std::atomic<std::uint64_t> updateAckCount{0}; // acknowledgements stored so far
    juce::WaitableEvent updateAckEvent;           // resets itself after each successful wait

    juce::GroupComponent updateGroup;
    juce::TextButton startProcessButton;
    juce::Label stepHeaderLabel;
    juce::Label confirmHeaderLabel;
    juce::Label step1Label;
    juce::ToggleButton step1Confirm;
    juce::Label step2Label;
    juce::ToggleButton step2Confirm;
    juce::Label step3Label;
    juce::ToggleButton step3Confirm;
    juce::Label step4Label;
    juce::TextButton getSystemInfoButton;
    juce::ToggleButton step4Confirm;
    juce::Label step5Label;
    juce::TextButton loadFileButton;
    juce::Label loadStatusLabel;
    juce::Label step6Label;
    juce::ToggleButton step6Confirm;
    juce::Label step7Label;
    juce::TextButton startUpdateButton;
    juce::GroupComponent systemInfoGroup;
    juce::Label softwareVersionLabel;
    juce::Label softwareVersionValue;
    juce::Label panelFirmwareVersionLabel;
    juce::Label panelFirmwareVersionValue;
    juce::Label serialNumberLabel;
    juce::Label serialNumberValue;
    juce::Label fpgaVersionLabel;
    juce::Label fpgaVersionValue;
    juce::Label notesLabel;
    // Under the system information: what to check when Quor did not answer.
    juce::Label replyStatusLabel;

    static const char* const notesText;
    static const char* const noReplyText;
    // How long a Get System Information request waits for its reply before the
    // page says that none came; tests shorten it.
    int systemInfoReplyWaitMs = 3000;

private:
    friend class DemoBackgroundThread;
    // The transfer running now, if any; it deletes itself when it completes.
    // Known here only so that quitting mid-transfer can stop it first.
    DemoBackgroundThread* runningTransfer = nullptr;

    // Runs once, systemInfoReplyWaitMs after a request that no reply has answered.
    struct ReplyWait : juce::Timer
    {
        std::function<void()> expired;
        void timerCallback() override
        {
            stopTimer();
            expired();
        }
    } replyWait;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FirmwareUpdatePage)
};

// The result of a transfer, posted by the worker to the page.
class BasicMessage : public juce::Message
{
public:
    explicit BasicMessage(int code) : resultCode(code) {}
    int resultCode;
};

// Whether a drop of these paths is one update file by name: exactly one path, not a folder,
// ending in .syx (in any case).
bool isSingleUpdateFileDrop(const juce::StringArray& paths);

// The alert for a file the check refused: the sentence, then one line of why.
PageAlert refusedFileAlert(const quor::UpdateFileRefusal& refusal);

// The alert the page shows for a transfer's result code.
PageAlert transferOutcomeAlert(int resultCode);

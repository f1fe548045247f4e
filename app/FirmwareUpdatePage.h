#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/PageAlert.h"
#include "core/UpdateFile.h"
#include "session/QuorSession.h"

#include <functional>
#include <memory>
#include <string>

class DemoBackgroundThread;

// The "Firmware Upgrade" tab: seven steps leading through an update, the
// synth's system information, loading the update file and launching the
// transfer. It shows the session and tells it what the user did.
class FirmwareUpdatePage : public juce::Component, public juce::Button::Listener, public QuorSession::Listener
{
public:
    explicit FirmwareUpdatePage(QuorSession& sessionToUse);
    ~FirmwareUpdatePage() override;

    void buttonClicked(juce::Button* button) override;

    // The synth's replies, from the session: the versions and serial number
    // shown, and a system information reply opens step 5.
    void systemInformationReceived(const quor::SystemInfo& info) override;
    void serialNumberReceived(const quor::SerialNumber& digits) override;
    // The transfer's end: the window goes, the steps start over (the system
    // information stays in view) and the outcome is shown, also as a desktop
    // notification when the window is not the active one.
    void updateFinished(std::uint8_t outcome) override;
    // The wait for the synth after an update, and the synth's last update, shown.
    void aftermathChanged() override;

    // Back to the not-started state; the session keeps the versions and the file.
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

    bool transferRunning() const { return session.updateRunning(); }
    // Stops the running transfer, if any, as its Cancel button does: the end
    // message is held back and the synth is not told to take the firmware.
    void stopTransfer();

    // Replaceable views of the outside world; the defaults are the framework's.
    std::function<void(const PageAlert&)> showAlert;
    // Whether the program's window is the active one; a desktop notification
    // tells an outcome the user may not be looking at.
    std::function<bool()> windowIsActive;
    // The D-Bus bus of the notification service; empty for the desktop's session bus.
    std::string notificationBus;
    // Returns the chosen file, or a default File when the user cancelled.
    std::function<juce::File()> chooseUpdateFile;

    QuorSession& session;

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
    // In the same place after an update: whether Quor came back with the new version.
    juce::Label confirmationLabel;
    // The last update of the synth shown, by its serial number, in one line.
    juce::Label lastUpdateLabel;

    static const char* const notesText;
    static const char* const noReplyText;
    static const char* const waitingText;
    static const char* const gaveUpAskingText;
    // How long a Get System Information request waits for its reply before the
    // page says that none came; tests shorten it.
    int systemInfoReplyWaitMs = 3000;

    // The running transfer's window, while there is one.
    DemoBackgroundThread* transferWindow() const { return progressShell.get(); }

private:
    // The three versions of a system information reply, in their boxes.
    void showVersions(const quor::SystemInfo& info);

    std::unique_ptr<DemoBackgroundThread> progressShell;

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

// Whether a drop of these paths is one update file by name: exactly one path, not a folder,
// ending in .syx (in any case).
bool isSingleUpdateFileDrop(const juce::StringArray& paths);

// The alert for a file the check refused: the sentence, then one line of why.
PageAlert refusedFileAlert(const quor::UpdateFileRefusal& refusal);

// The alert the page shows for a transfer's result code.
PageAlert transferOutcomeAlert(int resultCode);

// What the page says of the synth's answer after an update: "Quor now runs
// v1.10", or the warning that it answered with another version.
juce::String confirmationText(const quor::ConfirmationWatch& watch);

/*
 * Builds the update page and drives it from two sides: clicks arrive in buttonClicked, and the
 * synth's answers and the transfer's end arrive through the session's listener calls. There is no
 * step counter; which widgets are enabled, visible or ticked is itself the record of how far the
 * user has got, so resetProcedure has to undo whatever the other methods open. Replies, file
 * checks and the transfer belong to the session, and the page copies their results into labels.
 * While a transfer is on, progressShell holds its window, from startUpdate until updateFinished.
 */
#include "app/FirmwareUpdatePage.h"

#include "app/DemoBackgroundThread.h"
#include "app/Typeface.h"
#include "core/CommandLine.h"
#include "core/SysEx.h"
#include "core/TransferLoop.h"
#include "session/DesktopNotifier.h"

const char* const FirmwareUpdatePage::notesText =
    "Please ensure no other software (e.g. a DAW) utilizing MIDI ports is running on your computer during "
    "the "
    "update process. Quor will either restart or \nshutdown after the update. It is important not to cut "
    "power to "
    "Quor when the update is engaged!"
    "\n\n"
    "You can update via MIDI or USB but a MIDI update will take a long time. USB is strongly recommended. Do "
    "not "
    "use a USB hub."
    "\n\n"
    "Attempting to install unauthorised firmware will invalidate your warranty and could\n require a system "
    "factory restore. Always use firmware downloaded directly from Pellmark Music GmbH website.";

// Set by replyWait when its time runs out; the next request, a reply or a reset clears it.
const char* const FirmwareUpdatePage::noReplyText =
    "No reply from Quor. Check the MIDI cables (or the USB cable), that \"MIDI from Quor\" and \"MIDI to "
    "Quor\" are the ports Quor is on, and that Device ID matches the one set on the synth; then click Get "
    "System Information again.";

// aftermathChanged picks this one while the session is still asking the synth, and
// gaveUpAskingText once it has stopped asking without a verdict.
const char* const FirmwareUpdatePage::waitingText =
    "Waiting for Quor to answer after the update. If it shut down, please power it up now; the app keeps "
    "waiting for it.";

const char* const FirmwareUpdatePage::gaveUpAskingText =
    "Quor has not answered since the update. Power it up, then click Start Process and Get System "
    "Information to see the version it runs.";

namespace
{
juce::File chooseWithFramework()
{
    // The two flags ask for the system's own dialog and for file packages to be treated as files,
    // not folders. The call below blocks until the user has chosen.
    juce::FileChooser chooser("Choose Quor Firmware Upgrade SysEx file to load",
                              juce::File::getCurrentWorkingDirectory(), "*.syx", true, false, nullptr);
    if (chooser.browseForFileToOpen())
        return chooser.getResult();
    // The default File stands for a cancelled dialog; loadUpdateFile compares with exactly this
    // value.
    return {};
}

// Steps that are not open yet pass enabled = false and appear greyed; opening a step later is just
// setEnabled(true) on its label.
void addLabel(juce::Component& page, juce::Label& label, const juce::String& text, int x, int y, int w, int h,
              bool enabled = true)
{
    label.setText(text, juce::dontSendNotification);
    label.setBounds(x, y, w, h);
    label.setEnabled(enabled);
    page.addChildComponent(label);
    label.setVisible(true);
}

void addButton(juce::Component& page, juce::Button& button, const juce::String& text,
               const juce::String& tooltip, int x, int y, int w, int h, bool enabled)
{
    button.setButtonText(text);
    button.setTooltip(tooltip);
    button.setBounds(x, y, w, h);
    button.setEnabled(enabled);
    page.addChildComponent(button);
    button.setVisible(true);
}

// Unlike the other helpers this one leaves the box hidden: addChildComponent does not show what it
// adds, and the box appears when its step opens.
void addConfirm(juce::Component& page, juce::ToggleButton& box, int y)
{
    box.setBounds(460, y, 128, 24);
    page.addChildComponent(box);
}

void addGroup(juce::Component& page, juce::GroupComponent& group, const juce::String& text, int x, int y,
              int w, int h)
{
    group.setText(text);
    group.setBounds(x, y, w, h);
    page.addChildComponent(group);
    group.setVisible(true);
}

// Sent with a notification, the change of state would count as a click and come back through
// buttonClicked, which would tick the box again.
void hideAndUntick(juce::ToggleButton& box)
{
    box.setVisible(false);
    box.setToggleState(false, juce::dontSendNotification);
}
} // namespace

PageAlert transferOutcomeAlert(int resultCode)
{
    // A cancelled transfer is what the user asked for, so it gets the info icon like a completed
    // one; every other code is a failure and gets the warning.
    const bool failed = resultCode != quor::transfer::completed && resultCode != quor::transfer::cancelled;
    return {failed ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon,
            "Firmware Update", juce::String(quor::commandline::updateOutcomeText(resultCode))};
}

// Has three results: confirmed, answered with another version, or an empty string while there is
// no verdict. aftermathChanged relies on the empty string to put its waiting or gave-up text there
// instead.
juce::String confirmationText(const quor::ConfirmationWatch& watch)
{
    const auto expected = quor::versionText(watch.expected());
    if (watch.state() == quor::ConfirmationWatch::State::confirmed)
        return "Quor now runs " + expected;
    if (const auto reported = watch.reported())
        return "Quor answered that it runs " + quor::versionText(*reported) + ", not " + expected +
               ": the update did not take. Click Start Process to update it again.";
    return {};
}

PageAlert refusedFileAlert(const quor::UpdateFileRefusal& refusal)
{
    return {juce::MessageBoxIconType::WarningIcon, "File Chooser", juce::String(refusedFileText(refusal))};
}

// Lays out the whole page at fixed coordinates with only Start Process usable among the buttons.
// The session is kept by reference and must outlive the page, whose destructor still calls it.
FirmwareUpdatePage::FirmwareUpdatePage(QuorSession& sessionToUse)
    : showAlert(showAlertWithFramework), windowIsActive([] { return juce::Process::isForegroundProcess(); }),
      chooseUpdateFile(chooseWithFramework), session(sessionToUse)
{
    useApplicationTypeface();

    addGroup(*this, updateGroup, "Quor Firmware Update", 32, 16, 522, 352);
    addButton(*this, startProcessButton, "Start Process",
              "Click to start the update process.\nPlease read the notes below.", 120, 48, 256, 24, true);
    addLabel(*this, stepHeaderLabel, "Step", 64, 48, 48, 22);
    confirmHeaderLabel.setJustificationType(juce::Justification::centred);
    addLabel(*this, confirmHeaderLabel, "Confirm", 392, 48, 160, 22);
    addLabel(*this, step1Label, "Step 1: Connect MIDI In and Out to Quor", 64, 80, 360, 22, false);
    addConfirm(*this, step1Confirm, 80);
    addLabel(*this, step2Label, "Step 2: Back up your RAM Patches to the ROM banks (optional)", 64, 104, 360,
             22, false);
    addConfirm(*this, step2Confirm, 104);
    addLabel(*this, step3Label, "Step 3: Confirm Quor Device ID is set to 17", 64, 128, 360, 22, false);
    addConfirm(*this, step3Confirm, 128);
    addLabel(*this, step4Label, "Step 4:", 64, 158, 360, 22, false);
    addButton(*this, getSystemInfoButton, "Get System Information",
              "Click to retrieve System Information\nRequired to proceed to next step.", 120, 158, 256, 24,
              false);
    addConfirm(*this, step4Confirm, 158);
    addLabel(*this, step5Label, "Step 5: Click Load to locate the Firmware Update file", 64, 188, 360, 22,
             false);
    addButton(*this, loadFileButton, "Load Firmware Update file",
              "Click to locate and load the\nQuor Firmware Update file.", 120, 216, 256, 24, false);
    addLabel(*this, loadStatusLabel, "Please load Firmware Update file to continue", 120, 244, 400, 22,
             false);
    addLabel(*this, step6Label, "Step 6: Do not power down synth during update!", 64, 268, 360, 22, false);
    addConfirm(*this, step6Confirm, 268);
    addLabel(*this, step7Label, "Step 7: Click Start Update button to proceed", 64, 292, 360, 22, false);
    addButton(*this, startUpdateButton, "Start Update", "Click to install the Update.", 120, 320, 256, 24,
              false);
    addGroup(*this, systemInfoGroup, "Quor System Information", 562, 16, 418, 352);
    addLabel(*this, softwareVersionLabel, "Quor Software Version:", 590, 64, 384, 22);
    addLabel(*this, softwareVersionValue, "-", 806, 64, 384, 22);
    addLabel(*this, panelFirmwareVersionLabel, "Control Panel Firmware Version:", 590, 88, 384, 22);
    addLabel(*this, panelFirmwareVersionValue, "-", 806, 88, 384, 22);
    addLabel(*this, serialNumberLabel, "System Serial Number:", 590, 112, 384, 22);
    addLabel(*this, serialNumberValue, "-", 806, 112, 384, 22);
    addLabel(*this, fpgaVersionLabel, "FPGA Build Version:", 590, 136, 384, 22);
    addLabel(*this, fpgaVersionValue, "-", 806, 136, 384, 22);
    addLabel(*this, notesLabel, notesText, 32, 376, 1024, 140);
    replyStatusLabel.setJustificationType(juce::Justification::topLeft);
    // This label and confirmationLabel share one rectangle (590, 172, 376 by 96), so text in both
    // at once would be drawn one over the other.
    addLabel(*this, replyStatusLabel, "", 590, 172, 376, 96);
    confirmationLabel.setJustificationType(juce::Justification::topLeft);
    addLabel(*this, confirmationLabel, "", 590, 172, 376, 96);
    // Two lines, so that a long one wraps instead of being squeezed.
    lastUpdateLabel.setJustificationType(juce::Justification::bottomLeft);
    lastUpdateLabel.setMinimumHorizontalScale(1.0f);
    addLabel(*this, lastUpdateLabel, "", 590, 312, 386, 40);
    // Must be set before the first request: the timer calls it without checking, and an empty
    // std::function throws.
    replyWait.expired = [this] { replyStatusLabel.setText(noReplyText, juce::dontSendNotification); };

    for (juce::Button* button :
         {static_cast<juce::Button*>(&startProcessButton), static_cast<juce::Button*>(&step1Confirm),
          static_cast<juce::Button*>(&step2Confirm), static_cast<juce::Button*>(&step3Confirm),
          static_cast<juce::Button*>(&step4Confirm), static_cast<juce::Button*>(&step6Confirm),
          static_cast<juce::Button*>(&getSystemInfoButton), static_cast<juce::Button*>(&loadFileButton),
          static_cast<juce::Button*>(&startUpdateButton)})
        button->addListener(this);

    // Registered last, so that a call from the session finds the widgets laid out and the timer's
    // callback in place.
    session.addListener(*this);
}

FirmwareUpdatePage::~FirmwareUpdatePage()
{
    // Done while the labels still exist, since the listener methods write to them.
    session.removeListener(*this);
}

// Runs both when Start Process is clicked and when a transfer ends. The confirmation and last
// update lines are left alone, as they belong to the previous update and aftermathChanged looks
// after them.
void FirmwareUpdatePage::resetProcedure()
{
    step1Label.setEnabled(false);
    hideAndUntick(step1Confirm);
    for (auto* value :
         {&softwareVersionValue, &panelFirmwareVersionValue, &serialNumberValue, &fpgaVersionValue})
        value->setText("-", juce::dontSendNotification);
    // A request still waiting would otherwise put the no-reply text on the freshly reset page when
    // its time ran out.
    replyWait.stopTimer();
    replyStatusLabel.setText({}, juce::dontSendNotification);
    step2Label.setEnabled(false);
    hideAndUntick(step2Confirm);
    step3Label.setEnabled(false);
    hideAndUntick(step3Confirm);
    step4Label.setEnabled(false);
    hideAndUntick(step4Confirm);
    getSystemInfoButton.setEnabled(false);
    step5Label.setEnabled(false);
    loadStatusLabel.setText("Please load Firmware Update file to continue", juce::dontSendNotification);
    loadStatusLabel.setEnabled(false);
    step6Label.setEnabled(false);
    hideAndUntick(step6Confirm);
    step7Label.setEnabled(false);
    loadFileButton.setEnabled(false);
    startUpdateButton.setEnabled(false);
}

namespace
{
// A confirmed step stays confirmed: a click on a ticked box ticks it again.
bool confirmed(juce::ToggleButton& box)
{
    // A toggle button has already flipped when its click is reported. The first click therefore
    // arrives here as ticked and returns true, which opens the next step; a second click arrives
    // as unticked, is ticked again and returns false, so nothing is opened twice.
    if (box.getToggleState())
        return true;
    box.setToggleState(true, juce::dontSendNotification);
    return false;
}
} // namespace

// Each confirmation opens the step after it, but two links of the chain lie elsewhere: step 5 is
// opened by the synth's reply in systemInformationReceived, and step 6 by an accepted file in
// loadUpdateFileFrom.
void FirmwareUpdatePage::buttonClicked(juce::Button* button)
{
    if (button == &startProcessButton)
    {
        // A new procedure: what comes now is no longer the last update's answer.
        session.aftermath().stop();
        // Comes before step 1 is opened, because the reset hides and greys that step too. Clicking
        // Start Process halfway through thus drops all earlier ticks.
        resetProcedure();
        step1Label.setEnabled(true);
        step1Confirm.setToggleState(false, juce::dontSendNotification);
        step1Confirm.setVisible(true);
    }
    else if (button == &step1Confirm)
    {
        if (confirmed(step1Confirm))
        {
            step2Label.setEnabled(true);
            step2Confirm.setVisible(true);
        }
    }
    else if (button == &step2Confirm)
    {
        if (confirmed(step2Confirm))
        {
            step3Label.setEnabled(true);
            step3Confirm.setVisible(true);
        }
    }
    else if (button == &step3Confirm)
    {
        if (confirmed(step3Confirm))
        {
            step4Label.setEnabled(true);
            // Step 4 has no box to tick yet; it appears, already ticked, with the synth's reply.
            getSystemInfoButton.setEnabled(true);
        }
    }
    else if (button == &getSystemInfoButton)
    {
        requestSystemInformation();
    }
    else if (button == &step4Confirm)
    {
        // The reply has ticked this box and opened step 5 already, so a click merely has its
        // unticking undone.
        step4Confirm.setToggleState(true, juce::dontSendNotification);
    }
    else if (button == &loadFileButton)
    {
        loadUpdateFile();
    }
    else if (button == &step6Confirm)
    {
        if (confirmed(step6Confirm))
        {
            step7Label.setEnabled(true);
            // This is the one place that enables the button, and the box leading here is shown
            // only after a file was accepted.
            startUpdateButton.setEnabled(true);
        }
    }
    else if (button == &startUpdateButton)
    {
        startUpdate();
    }
}

void FirmwareUpdatePage::requestSystemInformation()
{
    replyStatusLabel.setText({}, juce::dontSendNotification);
    // Started before the request goes out, so that a reply delivered during the call finds a
    // running timer to stop. Clicking again restarts the full wait: with 3000 ms, a second click
    // after 2 seconds puts the message off until 5 seconds after the first.
    replyWait.startTimer(systemInfoReplyWaitMs);
    session.requestSystemInformation();
}

bool isSingleUpdateFileDrop(const juce::StringArray& paths)
{
    // The path is tested before a File is made from it, because juce::File expects an absolute
    // one. "/tmp/a.SYX" alone passes, while "a.syx" or two paths do not.
    if (paths.size() != 1 || !juce::File::isAbsolutePath(paths[0]))
        return false;
    const juce::File file(paths[0]);
    // Goes by the name alone; the contents are left to the session's check when the file is
    // loaded.
    return file.hasFileExtension("syx") && !file.isDirectory();
}

void FirmwareUpdatePage::loadUpdateFile()
{
    const auto file = chooseUpdateFile();
    // Cancelling the dialog changes nothing on the page.
    if (file == juce::File())
        return;
    loadUpdateFileFrom(file);
}

bool FirmwareUpdatePage::acceptsDroppedFiles(const juce::StringArray& paths) const
{
    // The button's state tells whether step 5 is open. The transfer is asked about separately
    // because startUpdate leaves the button enabled, and only the reset at the end disables it.
    return loadFileButton.isEnabled() && !session.updateRunning() && isSingleUpdateFileDrop(paths);
}

void FirmwareUpdatePage::loadDroppedFiles(const juce::StringArray& paths)
{
    // Asked again at the drop itself: the page may have moved on since the drag came in.
    if (acceptsDroppedFiles(paths))
        loadUpdateFileFrom(juce::File(paths[0]));
}

void FirmwareUpdatePage::loadUpdateFileFrom(const juce::File& file)
{
    // The result is a variant: a refusal carries its own text for the alert and opens no step,
    // anything else counts as accepted.
    const auto check = session.checkUpdateFile(file.getFullPathName().toStdString());
    if (const auto* refused = std::get_if<QuorSession::FileRefused>(&check))
    {
        showAlert({juce::MessageBoxIconType::WarningIcon, "File Chooser", juce::String(refused->text)});
        return;
    }
    loadStatusLabel.setText(session.comparisonSentence(), juce::dontSendNotification);
    loadStatusLabel.setEnabled(true);
    step6Label.setEnabled(true);
    step6Confirm.setVisible(true);
}

void FirmwareUpdatePage::startUpdate()
{
    // A shell that still exists means the last transfer's end has not been handled, so the session
    // is not even asked. The session has to start first, because the shell's constructor shows its
    // modal window only if an update is running.
    if (progressShell != nullptr || !session.startUpdate())
        return;
    // The job may already be over (no thread to be had): its end comes later, on this thread.
    progressShell = std::make_unique<DemoBackgroundThread>(session);
}

// Going through the shell also closes its window when the session agrees to stop. The shell itself
// stays until updateFinished destroys it.
void FirmwareUpdatePage::stopTransfer()
{
    if (progressShell != nullptr)
        progressShell->requestCancel();
    else
        session.requestStop();
}

// The serial number is not part of this reply; it arrives on its own in serialNumberReceived.
void FirmwareUpdatePage::showVersions(const quor::SystemInfo& info)
{
    softwareVersionValue.setText(quor::softwareVersionText(info.softwareVersion, info.releaseKind),
                                 juce::dontSendNotification);
    panelFirmwareVersionValue.setText(quor::panelFirmwareVersionText(info.panelFirmwareVersion),
                                      juce::dontSendNotification);
    fpgaVersionValue.setText(quor::fpgaVersionText(info.fpgaVersion), juce::dontSendNotification);
}

void FirmwareUpdatePage::systemInformationReceived(const quor::SystemInfo& info)
{
    // However late it comes, the reply is taken and replaces the word that none came.
    replyWait.stopTimer();
    // A watch exists while an update awaits its confirmation, which marks this reply as the answer
    // to that. Start Process stops the aftermath first, and the procedure depends on no watch
    // being left then, or the reply would never open step 5.
    const bool afterUpdate = session.aftermath().watch().has_value();
    replyStatusLabel.setText({}, juce::dontSendNotification);
    showVersions(info);
    // The synth's answer after an update is shown, but opens no step of a procedure not started.
    if (afterUpdate)
        return;
    // Ticked on the user's behalf and without a notification, as the reply itself is the
    // confirmation of this step.
    step4Confirm.setToggleState(true, juce::dontSendNotification);
    step4Confirm.setVisible(true);
    step5Label.setEnabled(true);
    loadFileButton.setEnabled(true);
}

void FirmwareUpdatePage::serialNumberReceived(const quor::SerialNumber& digits)
{
    serialNumberValue.setText(quor::serialNumberText(digits), juce::dontSendNotification);
    // The last update is looked up by serial number, so a new number can change that line.
    // aftermathChanged reads the number from the session, not from digits, so the session must
    // have stored it before calling here.
    aftermathChanged();
}

void FirmwareUpdatePage::updateFinished(std::uint8_t outcome)
{
    // Goes first, so that the modal window is gone before the alert appears. The shell's
    // destructor removes it from the session's listeners during this very call from the session,
    // which the session has to allow.
    progressShell.reset();
    // Sets the version and serial number boxes back to "-", which is why they are filled again
    // afterwards and not before.
    resetProcedure();
    // The synth's last system information stays in view: the answer after
    // the update is compared with it.
    if (const auto& info = session.systemInformation())
        showVersions(*info);
    if (const auto& serial = session.serialNumber())
        serialNumberValue.setText(quor::serialNumberText(*serial), juce::dontSendNotification);
    const auto alert = transferOutcomeAlert(outcome);
    showAlert(alert);
    if (!windowIsActive())
        quor::desktop::notify(alert.title.toStdString(), alert.message.toStdString(), notificationBus);
}

// Works out both lines afresh from the session on every call, so it can be called at any time and
// in any order. Without a watch, or without a known serial number and a recorded update, the line
// concerned becomes empty.
void FirmwareUpdatePage::aftermathChanged()
{
    const auto& aftermath = session.aftermath();
    juce::String confirmation;
    if (const auto& watch = aftermath.watch())
    {
        confirmation = confirmationText(*watch);
        // Empty means the watch has no verdict yet, so the text depends on whether the session is
        // still asking.
        if (confirmation.isEmpty())
            confirmation = aftermath.asking() ? waitingText : gaveUpAskingText;
    }
    confirmationLabel.setText(confirmation, juce::dontSendNotification);

    juce::String lastUpdate;
    // The history is searched with the same formatted serial number the page displays, so a change
    // to serialNumberText would also affect which entries are found.
    if (const auto& serial = session.serialNumber())
        if (const auto entry = aftermath.lastUpdateOf(quor::serialNumberText(*serial)))
            lastUpdate = juce::String::fromUTF8(quor::history::summaryText(*entry).c_str());
    lastUpdateLabel.setText(lastUpdate, juce::dontSendNotification);
}

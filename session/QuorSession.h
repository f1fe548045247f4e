#pragma once

// The session: everything the program knows and does with one synth, with no
// widget, so that the windows and the command line drive the same code. It
// owns the MIDI link, the one device ID, what the dispatcher delivers to, the
// synth's state, the accepted update file and the update job, and tells what
// happens through its listeners. Made, used and destroyed on the message
// thread (a running juce::MessageManager: the MIDI link hands replies to it).

#include "core/Dispatcher.h"
#include "core/DumpRecord.h"
#include "core/SynthReplyListener.h"
#include "core/SynthState.h"
#include "core/SysEx.h"
#include "core/UpdateFile.h"
#include "midi/MidiManager.h"
#include "session/UpdateAftermath.h"
#include "session/UpdateJob.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// The sentence for a file the check refused: that it is no update file, one
// line of why, and what to check.
std::string refusedFileText(const quor::UpdateFileRefusal& refusal);
// For a file that could not be read to its end.
extern const char* const cannotOpenFileText;

class QuorSession : private quor::SynthReplyListener, private juce::AsyncUpdater
{
public:
    // What a page, a window or the command line hears. Every callback runs on
    // the message thread; none is called from inside a call into the session
    // that the listener made, except where said.
    class Listener
    {
    public:
        virtual ~Listener() = default;

        // The synth's system information reply, decoded; also held in
        // systemInformation(). Message thread.
        virtual void systemInformationReceived(const quor::SystemInfo&) {}
        // The synth's serial number reply; also held in serialNumber(). Message thread.
        virtual void serialNumberReceived(const quor::SerialNumber&) {}
        // The patch buffer, a slot record or a slot name changed. Message thread.
        virtual void synthStateChanged() {}
        // The record of dumps took a message, forgot a slot or was cleared. Message thread.
        virtual void dumpRecordChanged() {}
        // A transfer has started (from inside startUpdate()). Message thread.
        virtual void updateStarted() {}
        // How far the running transfer has got: the fraction sent (0..1) and a
        // status text such as "12 kBytes", a few times a second. Message thread.
        virtual void updateProgressed(double /*fraction*/, const std::string& /*status*/) {}
        // The transfer is over, its thread gone: quor::transfer::completed,
        // cancelled, or the error code. Message thread.
        virtual void updateFinished(std::uint8_t /*outcome*/) {}
        // After an update: the history has a new line, or the wait for the
        // synth to come back started, stopped, gave up asking or took its
        // answer (aftermath()). Message thread.
        virtual void aftermathChanged() {}
    };

    // What a check of an update file found: the file accepted (and now the
    // session's), or the text that says why not.
    struct FileRefused
    {
        // "Could not open specified file", or the refusal sentence with its reason.
        std::string text;
    };
    using FileCheck = std::variant<const AcceptedUpdateFile*, FileRefused>;

    QuorSession();
    ~QuorSession() override;

    void addListener(Listener& listener) { listeners.add(&listener); }
    void removeListener(Listener& listener) { listeners.remove(&listener); }

    // The ports. An empty identifier chooses none (MidiManager::select*Port).
    void chooseInputPort(const juce::MidiDeviceInfo& device);
    void chooseOutputPort(const juce::MidiDeviceInfo& device);

    // The one device ID (0..31): every outgoing message carries it, and only
    // messages with it are accepted, from the moment it is set. An ID out of
    // range is refused (false) and the one before stays: a message must never
    // go to a synth nobody chose.
    bool setDeviceId(int id);
    int deviceId() const { return currentDeviceId.load(); }
    std::uint8_t outgoingDeviceByte() const;

    // Sends the system information and serial number requests; the replies
    // come through the listeners.
    void requestSystemInformation();
    const std::optional<quor::SystemInfo>& systemInformation() const { return lastSystemInfo; }
    const std::optional<quor::SerialNumber>& serialNumber() const { return lastSerialNumber; }
    // The synth's software version from its last system information; 0.0 before any.
    quor::FirmwareVersion synthVersion() const;

    // Checks an update file and, when it passes, takes it as the file to send
    // (replacing any before). A refused file leaves the accepted one as it was.
    FileCheck checkUpdateFile(const std::string& utf8Path);
    const AcceptedUpdateFile* acceptedFile() const { return accepted.get(); }
    // The sentence comparing the synth's version with the accepted file's.
    std::string comparisonSentence() const;

    // Starts sending the accepted file. False when there is none or a
    // transfer already runs; otherwise updateStarted, then updateProgressed
    // and, once, updateFinished follow.
    bool startUpdate();
    bool updateRunning() const { return job != nullptr; }
    // Stops the running transfer through the end-message gate: true when the
    // end message is still held back (it will never be sent), false when none
    // runs or the synth is already being told to take the firmware.
    bool requestStop();
    // Whether the running transfer holds the login manager's sleep lock.
    bool holdsSleepLock() const { return job != nullptr && job->holdsSleepLock(); }

    // The D-Bus bus on which a transfer asks the login manager to keep the
    // computer awake; empty for the system bus. Tests point it elsewhere.
    std::string loginManagerBus;

    // The update history and the wait for the synth after an update. The wait
    // stops by itself when another port is chosen (a port of the same name
    // coming back is the synth itself, back from its restart), another device
    // ID is set or a new update starts; a window stops it for a new procedure.
    UpdateAftermath& aftermath() { return after; }
    const UpdateAftermath& aftermath() const { return after; }

    // The synth's sounds as the dispatcher stored them, for reading.
    const quor::SynthState& synthState() const { return state; }

    // Every accepted dump and name reply as it came, in arrival order, and
    // which slots hold received data.
    const quor::DumpRecord& dumpRecord() const { return dumps; }
    // Writes the record to a .syx file through a temporary file in the same
    // folder, so the name never holds half a file. Empty on success, or what
    // went wrong for the user; the record stays as it is either way.
    std::string saveDumps(const std::string& utf8Path) const;
    // Empties the record and puts the synth state back in its initial form.
    void clearSynthMemory();

    // The MIDI link, for the port boxes and tests.
    MidiManager& midiManager() { return midi; }
    // Where firmware acknowledgements go, straight from the MIDI thread.
    AckMailbox& ackMailbox() { return mailbox; }

private:
    // SynthReplyListener: the dispatcher's decoded replies.
    void systemInformationReceived(const quor::SystemInfo& info) override; // message thread
    void serialNumberReceived(const quor::SerialNumber& digits) override;  // message thread
    void firmwareAckReceived(std::uint8_t status) override;                // any thread, MIDI's in the app

    // The job's end, on the message thread.
    void handleAsyncUpdate() override;

    // Hands the worker's progress on a few times a second while a job runs.
    struct ProgressRelay : juce::Timer
    {
        explicit ProgressRelay(QuorSession& ownerToUse) : owner(ownerToUse) {}
        void timerCallback() override;
        QuorSession& owner;
    };

    juce::ListenerList<Listener> listeners;
    std::atomic<int> currentDeviceId{quor::sysex::defaultDeviceId};
    quor::SynthState state;
    quor::DumpRecord dumps;
    RequestContext requestContext;
    std::optional<quor::SystemInfo> lastSystemInfo;
    std::optional<quor::SerialNumber> lastSerialNumber;
    std::unique_ptr<const AcceptedUpdateFile> accepted;
    AckMailbox mailbox;
    // Declared after what the MIDI thread hands to, so that it closes first.
    MidiManager midi;
    // Declared after the link it sends on, so that it stops first.
    std::unique_ptr<UpdateJob> job;
    std::string lastProgressText;
    ProgressRelay progressRelay{*this};
    // The ports in use, by name, when the last update started.
    std::string inputName, outputName;
    std::string watchedInputName, watchedOutputName;
    // Declared after the link its requests go on, so that it stops first.
    UpdateAftermath after{[this] { requestSystemInformation(); },
                          [this] { listeners.call([](Listener& l) { l.aftermathChanged(); }); }};

    JUCE_DECLARE_NON_COPYABLE(QuorSession)
};

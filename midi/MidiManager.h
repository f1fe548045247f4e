#pragma once

#include "midi/MidiSend.h"
#include "protocol/Dispatcher.h"
#include "protocol/SysEx.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// Names of the MIDI ports the system currently lists, in the framework's order.
juce::StringArray midiInputNames();
juce::StringArray midiOutputNames();
// The names of a port list already read.
juce::StringArray portNamesOf(const juce::Array<juce::MidiDeviceInfo>& devices);

// The name at a port index (0 = "No Device", k = k-th name); empty when out of range.
juce::String portNameAt(const juce::StringArray& names, int portIndex);

// The one place where the system touches MIDI ports: it owns the output,
// feeds itself from the chosen input, and carries each incoming message from
// the MIDI thread to the message thread.
class MidiManager : public juce::MidiInputCallback
{
public:
    MidiManager();
    ~MidiManager() override;

    // MIDI thread. A firmware acknowledgement from the chosen synth goes
    // straight to the page's waiting worker; every other message is copied
    // and posted to the message thread, in arrival order, to be dispatched.
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
    // The MIDI thread's part for a firmware acknowledgement from the port of
    // that identifier: handed to the firmware page if the chosen synth sent
    // it, dropped otherwise. Safe on any thread.
    void takeFirmwareAck(std::string_view sourceIdentifier, quor::Bytes message);
    // The message thread's part for every other message from that port: acted
    // on if the chosen synth sent it, dropped without a trace otherwise.
    void dispatch(std::string_view sourceIdentifier, quor::Bytes message);

    // Port indexes are resolved against the port list read at the moment of
    // the call, or against the list given (one read serving several uses).
    void selectOutputPort(int portIndex);
    void selectOutputPort(int portIndex, const juce::Array<juce::MidiDeviceInfo>& outputs);
    void selectInputPort(int portIndex);
    void selectInputPort(int portIndex, const juce::Array<juce::MidiDeviceInfo>& inputs);

    // The rule as it stands now. It views the chosen input's identifier,
    // which only the message thread changes: use it there (inside the
    // manager, other threads hold incomingLock while they use it).
    AcceptanceRule acceptanceRule() const;

    // What accepted messages act on. Each is registered once by its owner,
    // on the message thread, and unregistered in the owner's destructor. While
    // one is registered another registration of its kind does nothing, and so
    // does unregistering one that is not the registered one.
    // Unregistering the firmware page waits for an acknowledgement being
    // handed to it on the MIDI thread, so the page may go right after.
    void registerSynthController(SynthController& controller);
    void unregisterSynthController(const SynthController& controller);
    void registerRequestContext(RequestContext& context);
    void unregisterRequestContext(const RequestContext& context);
    void registerFirmwarePage(quor::SynthReplyListener& page);
    void unregisterFirmwarePage(const quor::SynthReplyListener& page);
    // As registered now. Message thread.
    DispatchTargets dispatchTargets() const;

    // Every outgoing message of the system goes through here, from the message
    // thread or the firmware worker. Sends nothing when no output is open;
    // returns whether an output took the message whole. A long SysEx holds
    // the lock until its last byte is handed on, as no other message may come
    // between its bytes.
    bool sendMessage(quor::Bytes message);
    // Waits, within the output's stall time-out, until what was sent has left
    // for the device; true with no output open or one that cannot tell.
    bool drainOutput();
    bool hasOutput() const;

    // A complete copy of an incoming message on its way to the message thread.
    class IncomingMessageCallback : public juce::CallbackMessage
    {
    public:
        IncomingMessageCallback(MidiManager* ownerToUse, const juce::MidiMessage& messageToCopy,
                                juce::MidiInput* sourceToUse);
        // Hands the message to its owner's dispatch, if the owner still exists.
        void messageCallback() override;

        juce::WeakReference<MidiManager> owner;
        juce::MidiMessage message;
        // Taken on the MIDI thread while the port is known to exist; the port
        // itself may be gone by the time the message is handled.
        juce::String sourceIdentifier;
    };

    juce::AudioDeviceManager deviceManager;
    int selectedInputIndex = 0;

private:
    // Guards midiOutput: the worker thread and the message thread both send.
    juce::CriticalSection outputLock;

public:
    // Non-null exactly while an output is open.
    std::unique_ptr<MidiSendPort> midiOutput;
    // Sees every message the system sends, whether or not an output is open
    // (called under the send lock); empty in normal use.
    std::function<void(quor::Bytes)> sendObserver;
    std::atomic<int> deviceId{quor::sysex::defaultDeviceId};

private:
    juce::StringArray enabledInputIdentifiers;

    // Read on the MIDI thread too (acceptance), hence atomic.
    std::atomic<SynthController*> synthController{nullptr};
    RequestContext* requestContext = nullptr; // message thread only

    // Guards what the MIDI thread reads besides the atomics: the chosen
    // input's identifier and the page that acknowledgements go to. Written
    // only on the message thread, which may read them without it.
    mutable std::mutex incomingLock;
    std::string chosenInputIdentifier;
    quor::SynthReplyListener* firmwarePage = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE(MidiManager)
    JUCE_DECLARE_NON_COPYABLE(MidiManager)
};

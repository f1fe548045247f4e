#pragma once

#include "core/Dispatcher.h"
#include "core/SysEx.h"
#include "midi/MidiReceive.h"
#include "midi/MidiSend.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Names of the MIDI ports the system currently lists, in the framework's order.
juce::StringArray midiInputNames();
juce::StringArray midiOutputNames();
// The names of a port list already read.
juce::StringArray portNamesOf(const juce::Array<juce::MidiDeviceInfo>& devices);

// The one place where the system touches MIDI ports: it owns the output,
// feeds itself from the chosen input, and carries each incoming message from
// the MIDI thread to the message thread.
class MidiManager
{
public:
    // deviceIdToUse: the one device ID, its owner's (the session's), which
    // acceptance reads on both threads; it outlives the manager.
    explicit MidiManager(const std::atomic<int>& deviceIdToUse);
    ~MidiManager();

    // The input port's thread: one complete message and its real sender. A
    // firmware acknowledgement goes straight to the reply listener (the
    // session's acknowledgement mailbox);
    // every other message is copied and posted to the message thread, in
    // arrival order, to be dispatched.
    void handleIncoming(std::string_view senderIdentifier, quor::Bytes message);
    // The MIDI thread's part for a firmware acknowledgement from the port of
    // that identifier: handed to the reply listener if the chosen synth sent
    // it, dropped otherwise. Safe on any thread.
    void takeFirmwareAck(std::string_view sourceIdentifier, quor::Bytes message);
    // The message thread's part for every other message from that port: acted
    // on if the chosen synth sent it, dropped without a trace otherwise.
    void dispatch(std::string_view sourceIdentifier, quor::Bytes message);

    // The port of that identifier and name, as a port list showed it; an
    // empty identifier chooses none. The previous port is closed (for an
    // input, let go) first, also when it is the same one again. A port that
    // cannot be opened, or whose identifier now names another port, stays
    // closed without a word; an input is chosen all the same, so that nothing
    // else passes for it.
    void selectOutputPort(const juce::MidiDeviceInfo& device);
    void selectInputPort(const juce::MidiDeviceInfo& device);
    // The firmware worker's own reading of the chosen input, where the input
    // can be read so (a card's raw MIDI device): while held, the worker reads
    // it itself where it waits for an acknowledgement, and everything else it
    // reads still goes to the message thread in arrival order. holdInput
    // says whether the input is now held; a port chosen meanwhile is not.
    // Any thread but the message thread (readInputHere may hand an
    // acknowledgement to the reply listener).
    bool holdInput(bool held);
    // Reads what the held input receives within timeout on this thread;
    // false when it is not held (any more) or has failed.
    bool readInputHere(std::chrono::milliseconds timeout);
    // An input is chosen (open or not).
    bool hasChosenInput() const;
    // The chosen input could be opened and is listened to.
    bool isListening() const;

    // The rule as it stands now. It views the chosen input's identifier,
    // which only the message thread changes: use it there (inside the
    // manager, other threads hold incomingLock while they use it).
    AcceptanceRule acceptanceRule() const;

    // What accepted messages act on. Each is registered once by its owner,
    // on the message thread, and unregistered in the owner's destructor. While
    // one is registered another registration of its kind does nothing, and so
    // does unregistering one that is not the registered one.
    // Unregistering the reply listener waits for an acknowledgement being
    // handed to it on the MIDI thread, so the listener may go right after.
    void registerSynthState(quor::SynthState& state);
    void unregisterSynthState(const quor::SynthState& state);
    void registerRequestContext(RequestContext& context);
    void unregisterRequestContext(const RequestContext& context);
    void registerDumpRecord(quor::DumpRecord& record);
    void unregisterDumpRecord(const quor::DumpRecord& record);
    void registerReplyListener(quor::SynthReplyListener& listener);
    void unregisterReplyListener(const quor::SynthReplyListener& listener);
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
        IncomingMessageCallback(MidiManager* ownerToUse, std::string_view senderToUse,
                                quor::Bytes messageToCopy);
        // Hands the message to its owner's dispatch, if the owner still exists.
        void messageCallback() override;

        juce::WeakReference<MidiManager> owner;
        std::string sender;
        std::vector<std::uint8_t> message;
    };

private:
    // Guards midiOutput: the worker thread and the message thread both send.
    juce::CriticalSection outputLock;

public:
    // Non-null exactly while an output is open.
    std::unique_ptr<MidiSendPort> midiOutput;
    // Sees every message the system sends, whether or not an output is open
    // (called under the send lock); empty in normal use.
    std::function<void(quor::Bytes)> sendObserver;

    // Sees every incoming message with its sender on the input's thread,
    // before it is handled; set only while no input is chosen. Empty in
    // normal use.
    std::function<void(std::string_view, quor::Bytes)> arrivalObserver;

private:
    // Replaced only on the message thread, never while incomingLock is held:
    // closing it waits for its thread, which takes that lock.
    std::unique_ptr<MidiReceivePort> midiInput;
    // Held by the worker while it reads midiInput, and by the message thread
    // while it replaces it.
    std::mutex inputUseLock;

    const std::atomic<int>& deviceId;
    // Read on the MIDI thread too (acceptance), hence atomic.
    std::atomic<quor::SynthState*> synthState{nullptr};
    RequestContext* requestContext = nullptr; // message thread only
    quor::DumpRecord* dumpRecord = nullptr;   // message thread only

    // Guards what the MIDI thread reads besides the atomics: the chosen
    // input's identifier and the listener that acknowledgements go to. Written
    // only on the message thread, which may read them without it.
    mutable std::mutex incomingLock;
    std::string chosenInputIdentifier;
    quor::SynthReplyListener* replyListener = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE(MidiManager)
    JUCE_DECLARE_NON_COPYABLE(MidiManager)
};

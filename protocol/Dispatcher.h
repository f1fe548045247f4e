#pragma once

#include "protocol/SysEx.h"

#include <juce_audio_basics/juce_audio_basics.h>

struct AcceptanceRule;
class FirmwareUpdatePage;
class MidiManager;
class ThessaryEditor;

// How the dispatcher answers a slot dump with a patch name request; embedded
// in the main panel and registered with the MIDI manager when constructed.
struct RequestContext
{
    RequestContext(ThessaryEditor* panelToUse, MidiManager* managerToUse);

    ThessaryEditor* panel;
    MidiManager* midiManager;
};

// Acceptance, the one rule for both threads: an input is chosen and the
// message came from that very port (its identifier as taken when it was
// chosen, so a second port of the same name, or another one now listed at
// the same place, is not it), with the protocol header for the rule's device
// ID, and a synth controller registered.
bool isFromChosenSynth(const AcceptanceRule& rule, quor::Bytes message, const juce::String& sourceIdentifier);

// Whether a message carries the firmware acknowledgement's command; says
// nothing of where it came from.
bool isFirmwareAck(quor::Bytes message);

// Stores an accepted firmware acknowledgement for the page's worker: status,
// then count, then the signal. Safe on any thread while the page lives.
void storeFirmwareAck(FirmwareUpdatePage& page, quor::Bytes message);

// Acts on an accepted message's command.
void handleAcceptedMessage(MidiManager& owner, quor::Bytes message);

// Decides whether an incoming message comes from the chosen synth and acts on
// its command. Runs on the message thread; anything it does not accept is
// dropped without a trace.
void dispatchIncomingMessage(MidiManager* owner, const juce::MidiMessage& message,
                             const juce::String& sourceIdentifier);

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class ThessaryEditor;
class MidiManager;

// How the dispatcher answers a slot dump with a patch name request; embedded
// in the main panel and registered with the MIDI manager when constructed.
struct RequestContext
{
    RequestContext(ThessaryEditor* panelToUse, MidiManager* managerToUse);

    ThessaryEditor* panel;
    MidiManager* midiManager;
};

#include "protocol/SysEx.h"

// Acceptance: an owner's chosen input, the sender's exact port name against
// the input names listed now, the protocol header with the owner's device ID,
// and a registered synth controller.
bool isFromChosenSynth(const MidiManager& owner, quor::Bytes message, const juce::String& sourceName,
                       const juce::StringArray& currentInputNames);

// Acts on an accepted message's command.
void handleAcceptedMessage(MidiManager& owner, quor::Bytes message);

// Decides whether an incoming message comes from the chosen synth and acts on
// its command. Runs on the message thread; anything it does not accept is
// dropped without a trace.
void dispatchIncomingMessage(MidiManager* owner, const juce::MidiMessage& message,
                             const juce::String& sourceName);

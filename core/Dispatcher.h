#pragma once

// What the system does with a message from the synth: whether it is the
// chosen synth's, and what an accepted message changes. Plain code with no
// widget or port; the MIDI manager hands messages in, and the synth state,
// the reply listener and the request sender it is given are what comes out.

#include "core/SynthReplyListener.h"
#include "core/SysEx.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace quor
{
class SynthState;
}

// How the dispatcher answers a slot dump with a patch name request; owned by
// the session, which fills it in and registers it with the MIDI manager.
struct RequestContext
{
    // The session's device byte at the moment of sending.
    std::function<std::uint8_t()> outgoingDeviceByte;
    // Sends on the MIDI manager's output; drops the message when none is open.
    std::function<void(quor::Bytes)> send;
};

// What decides whether an incoming message is the chosen synth's, as it stood
// at one moment. It views the identifier its maker holds, so it lives no
// longer than the moment it describes.
struct AcceptanceRule
{
    // The chosen input as it was identified when chosen; empty when none is.
    std::string_view chosenInputIdentifier;
    int deviceId = quor::sysex::defaultDeviceId;
    bool hasSynthState = false;
};

// What an accepted message acts on, as registered with the MIDI manager; a
// missing one is skipped.
struct DispatchTargets
{
    quor::SynthState* synthState = nullptr;
    RequestContext* requestContext = nullptr;
    quor::SynthReplyListener* replyListener = nullptr;
};

// Acceptance, the one rule for both threads: an input is chosen and the
// message came from that very port (its identifier as taken when it was
// chosen, so a second port of the same name, or another one now listed at
// the same place, is not it), with the protocol header for the rule's device
// ID, and a synth state registered.
bool isFromChosenSynth(const AcceptanceRule& rule, quor::Bytes message, std::string_view sourceIdentifier);

// Whether a message carries the firmware acknowledgement's command; says
// nothing of where it came from.
bool isFirmwareAck(quor::Bytes message);

// Hands an accepted firmware acknowledgement's status on; one too short to
// carry it is dropped. Safe on any thread while the listener lives.
void handleFirmwareAck(quor::SynthReplyListener& listener, quor::Bytes message);

// Acts on an accepted message's command; anything else is dropped without a
// trace. Message thread.
void handleAcceptedMessage(const DispatchTargets& targets, quor::Bytes message);

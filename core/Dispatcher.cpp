/*
 * Routes a synth message by its command byte into the synth state or to the reply listener.
 * Acceptance is separate: handleAcceptedMessage checks only the length, so its caller has to apply
 * isFromChosenSynth first. A slot dump can start a round trip, because storing it sends a patch
 * name request whose reply comes back through the same switch and stores the name.
 */
#include "core/Dispatcher.h"

#include "core/SynthState.h"

#include <algorithm>

using namespace quor;

namespace
{
void handlePatchDump(SynthState* state, Bytes message)
{
    const auto dump = readPatchDump(message);
    // The null and size tests come before the store because first<patchSize>() requires at least
    // that many bytes.
    if (!dump || dump->bank != editBufferBank || !dump->checksumOk || state == nullptr ||
        dump->patch.size() < patchSize)
        return;
    state->storePatch(dump->patch.first<patchSize>());
}

void handleSlotDump(SynthState* state, RequestContext* context, Bytes message)
{
    const auto dump = readSlotDump(message);
    if (!dump || dump->slot >= slotCount || state == nullptr || dump->record.size() < slotRecordSize)
        return;
    // Unlike a patch dump with a bad checksum, which is dropped, this one changes the state: the
    // slot loses its earlier contents, and no name is requested.
    if (!dump->checksumOk)
    {
        state->resetSlot(dump->slot);
        return;
    }
    state->storeSlot(dump->slot, dump->record.first<slotRecordSize>());

    // The slot is already stored here, so a missing context or callback costs only the name
    // request; calling an empty std::function would throw.
    if (context == nullptr || !context->outgoingDeviceByte || !context->send)
        return;
    // Bank and number are read back from the state after the store, so the request follows what
    // the slot now holds.
    const auto& record = state->slots()[dump->slot];
    const auto request = makeRequest(context->outgoingDeviceByte(), command::patchNameRequest,
                                     record[slotRecordBank], record[slotRecordNumber]);
    context->send(Bytes(request));
}

void handlePatchNameReply(SynthState* state, Bytes message)
{
    const auto reply = readPatchNameReply(message);
    if (!reply || !reply->checksumOk || state == nullptr || reply->name.size() < patchNameLength)
        return;
    state->storeName(reply->bank, reply->number, reply->name.first<patchNameLength>());
}
} // namespace

bool isFromChosenSynth(const AcceptanceRule& rule, Bytes message, std::string_view sourceIdentifier)
{
    // The empty test matters: with no input chosen, a message with an empty source identifier
    // would otherwise compare equal.
    return !rule.chosenInputIdentifier.empty() && sourceIdentifier == rule.chosenInputIdentifier &&
           hasQuorHeader(message, rule.deviceId) && rule.hasSynthState;
}

bool isFirmwareAck(Bytes message)
{
    // The length test comes first so that both index reads stay inside the message.
    return message.size() > sysex::commandByte && message[0] == sysex::start &&
           message[sysex::commandByte] == command::firmwareAck;
}

void handleFirmwareAck(SynthReplyListener& listener, Bytes message)
{
    if (const auto status = readFirmwareAckStatus(message))
        listener.firmwareAckReceived(*status);
}

void handleAcceptedMessage(const DispatchTargets& targets, Bytes bytes)
{
    if (bytes.size() <= sysex::commandByte)
        return;
    auto* replies = targets.replyListener;
    switch (bytes[sysex::commandByte])
    {
    case command::patchDump:
        handlePatchDump(targets.synthState, bytes);
        break;
    case command::slotDump:
        handleSlotDump(targets.synthState, targets.requestContext, bytes);
        break;
    case command::patchNameReply:
        handlePatchNameReply(targets.synthState, bytes);
        break;
    case command::systemInfoReply:
        if (const auto info = readSystemInfo(bytes); info && replies != nullptr)
            replies->systemInformationReceived(*info);
        break;
    case command::firmwareAck:
        // In the app the MIDI thread takes these (MidiManager::takeFirmwareAck);
        // one handed in here is handled the same way.
        if (replies != nullptr)
            handleFirmwareAck(*replies, bytes);
        break;
    case command::serialNumberReply:
        if (const auto digits = readSerialNumber(bytes); digits && replies != nullptr)
            replies->serialNumberReceived(*digits);
        break;
    default: // parameter changes and anything unknown
        break;
    }
}

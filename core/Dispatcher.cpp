#include "core/Dispatcher.h"

#include "core/SynthState.h"

#include <algorithm>

using namespace quor;

namespace
{
void handlePatchDump(SynthController* controller, Bytes message)
{
    const auto dump = readPatchDump(message);
    if (!dump || dump->bank != editBufferBank || !dump->checksumOk || controller == nullptr)
        return;
    for (std::size_t i = 0; i < patchSize; ++i)
        controller->setPatchByte(static_cast<int>(i), dump->patch[i]);
}

void handleSlotDump(RequestContext* context, Bytes message)
{
    const auto dump = readSlotDump(message);
    if (!dump || dump->slot >= slotCount)
        return;

    auto& record = slotTable[dump->slot];
    if (!dump->checksumOk)
    {
        record = defaultSlotRecord;
        return;
    }
    std::copy(dump->record.begin(), dump->record.end(), record.begin());

    if (context == nullptr || !context->outgoingDeviceByte || !context->send)
        return;
    const auto request = makeRequest(context->outgoingDeviceByte(), command::patchNameRequest,
                                     record[slotRecordBank], record[slotRecordNumber]);
    context->send(Bytes(request));
}

void handlePatchNameReply(Bytes message)
{
    const auto reply = readPatchNameReply(message);
    if (!reply || !reply->checksumOk)
        return;
    for (std::size_t slot = 0; slot < slotCount; ++slot)
    {
        const auto& record = slotTable[slot];
        if (record[slotRecordBank] != reply->bank || record[slotRecordNumber] != reply->number)
            continue;
        auto& name = slotNames[slot];
        std::copy(reply->name.begin(), reply->name.end(), name.begin());
        name[patchNameLength] = 0;
    }
}
} // namespace

bool isFromChosenSynth(const AcceptanceRule& rule, Bytes message, std::string_view sourceIdentifier)
{
    return !rule.chosenInputIdentifier.empty() && sourceIdentifier == rule.chosenInputIdentifier &&
           hasQuorHeader(message, rule.deviceId) && rule.hasSynthController;
}

bool isFirmwareAck(Bytes message)
{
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
    auto* page = targets.firmwarePage;
    switch (bytes[sysex::commandByte])
    {
    case command::patchDump:
        handlePatchDump(targets.synthController, bytes);
        break;
    case command::slotDump:
        handleSlotDump(targets.requestContext, bytes);
        break;
    case command::patchNameReply:
        handlePatchNameReply(bytes);
        break;
    case command::systemInfoReply:
        if (const auto info = readSystemInfo(bytes); info && page != nullptr)
            page->systemInformationReceived(*info);
        break;
    case command::firmwareAck:
        // In the app the MIDI thread takes these (MidiManager::takeFirmwareAck);
        // one handed in here is handled the same way.
        if (page != nullptr)
            handleFirmwareAck(*page, bytes);
        break;
    case command::serialNumberReply:
        if (const auto digits = readSerialNumber(bytes); digits && page != nullptr)
            page->serialNumberReceived(*digits);
        break;
    default: // parameter changes and anything unknown
        break;
    }
}

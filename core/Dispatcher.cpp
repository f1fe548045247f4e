#include "core/Dispatcher.h"

#include "core/DumpRecord.h"
#include "core/SynthState.h"

#include <algorithm>

using namespace quor;

namespace
{
void handlePatchDump(SynthController* controller, DumpRecord* dumps, Bytes message)
{
    const auto dump = readPatchDump(message);
    if (!dump || dump->bank != editBufferBank || !dump->checksumOk || controller == nullptr)
        return;
    for (std::size_t i = 0; i < patchSize; ++i)
        controller->setPatchByte(static_cast<int>(i), dump->patch[i]);
    if (dumps != nullptr)
        dumps->patchDumpAccepted(message);
}

void handleSlotDump(RequestContext* context, DumpRecord* dumps, Bytes message)
{
    const auto dump = readSlotDump(message);
    if (!dump || dump->slot >= slotCount)
        return;

    auto& record = slotTable[dump->slot];
    if (!dump->checksumOk)
    {
        record = defaultSlotRecord;
        if (dumps != nullptr)
            dumps->slotDumpRefused(dump->slot);
        return;
    }
    std::copy(dump->record.begin(), dump->record.end(), record.begin());
    if (dumps != nullptr)
        dumps->slotDumpAccepted(dump->slot, message);

    if (context == nullptr || !context->outgoingDeviceByte || !context->send)
        return;
    const auto request = makeRequest(context->outgoingDeviceByte(), command::patchNameRequest,
                                     record[slotRecordBank], record[slotRecordNumber]);
    context->send(Bytes(request));
}

void handlePatchNameReply(DumpRecord* dumps, Bytes message)
{
    const auto reply = readPatchNameReply(message);
    if (!reply || !reply->checksumOk)
        return;
    if (dumps != nullptr)
        dumps->nameReplyAccepted(message);
    for (std::size_t slot = 0; slot < slotCount; ++slot)
    {
        const auto& record = slotTable[slot];
        if (record[slotRecordBank] != reply->bank || record[slotRecordNumber] != reply->number)
            continue;
        auto& name = slotNames[slot];
        std::copy(reply->name.begin(), reply->name.end(), name.begin());
        name[patchNameLength] = 0;
        if (dumps != nullptr)
            dumps->slotNamed(slot);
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
        handlePatchDump(targets.synthController, targets.dumpRecord, bytes);
        break;
    case command::slotDump:
        handleSlotDump(targets.requestContext, targets.dumpRecord, bytes);
        break;
    case command::patchNameReply:
        handlePatchNameReply(targets.dumpRecord, bytes);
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

/*
 * Passes a MIDI message through the acceptance rule, then switches on its command byte to a
 * handler that decodes it and updates the synth controller, the slot tables or the firmware page.
 * A slot dump starts a round trip: its bank and number go into slotTable, a patch name request is
 * sent, and the reply finds its slots again by that bank and number. A name reply therefore has no
 * effect on slots whose records do not hold its pair yet.
 */
#include "protocol/Dispatcher.h"

#include "app/ThessaryEditor.h"
#include "firmware/FirmwareUpdatePage.h"
#include "midi/MidiManager.h"
#include "protocol/SynthState.h"

#include <algorithm>

using namespace quor;

RequestContext::RequestContext(ThessaryEditor* panelToUse, MidiManager* managerToUse)
    : panel(panelToUse), midiManager(managerToUse)
{
    // The manager keeps a bare pointer to this object, so the object must stay at its address for
    // as long as the manager may follow it.
    if (midiManager != nullptr)
        midiManager->requestContext = this;
}

namespace
{
void handlePatchDump(MidiManager& manager, Bytes message)
{
    const auto dump = readPatchDump(message);
    auto* controller = manager.synthController.load();
    // All checks come before the first byte is written, so a damaged dump or one for another bank
    // leaves the controller as it was.
    if (!dump || dump->bank != editBufferBank || !dump->checksumOk || controller == nullptr)
        return;
    for (std::size_t i = 0; i < patchSize; ++i)
        controller->setPatchByte(static_cast<int>(i), dump->patch[i]);
}

void handleSlotDump(MidiManager& manager, Bytes message)
{
    const auto dump = readSlotDump(message);
    // The slot number comes from the message and indexes slotTable; slotCount itself is already
    // one past the end.
    if (!dump || dump->slot >= slotCount)
        return;

    auto& record = slotTable[dump->slot];
    // A failed checksum resets the slot to the default record and asks for no name; the slot's
    // entry in slotNames stays.
    if (!dump->checksumOk)
    {
        record = defaultSlotRecord;
        return;
    }
    std::copy(dump->record.begin(), dump->record.end(), record.begin());

    const auto* context = manager.requestContext;
    // The record is stored by now, so without a panel or manager only the name request is left
    // out.
    if (context == nullptr || context->panel == nullptr || context->midiManager == nullptr)
        return;
    const auto request =
        makeRequest(deviceByteFromItemId(context->panel->deviceIdBox.getSelectedId()),
                    command::patchNameRequest, record[slotRecordBank], record[slotRecordNumber]);
    context->midiManager->sendMessage(Bytes(request));
}

void handlePatchNameReply(Bytes message)
{
    const auto reply = readPatchNameReply(message);
    if (!reply || !reply->checksumOk)
        return;
    // The search runs on after a match because slots may share a patch: if slots 2 and 5 both hold
    // bank 1, number 7, one reply names both.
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

void handleSystemInfo(SynthReplyListener& listener, Bytes message)
{
    if (const auto info = readSystemInfo(message))
        listener.systemInformationReceived(*info);
}

void handleSerialNumber(SynthReplyListener& listener, Bytes message)
{
    if (const auto digits = readSerialNumber(message))
        listener.serialNumberReceived(*digits);
}

} // namespace

bool isFromChosenSynth(const AcceptanceRule& rule, Bytes message, const juce::String& sourceIdentifier)
{
    // The test for an empty choice matters: with nothing chosen, a message with an empty source
    // identifier would otherwise compare equal.
    return rule.chosenInputIdentifier.isNotEmpty() && sourceIdentifier == rule.chosenInputIdentifier &&
           hasQuorHeader(message, rule.deviceId) && rule.hasSynthController;
}

bool isFirmwareAck(Bytes message)
{
    return message.size() > sysex::commandByte && message[0] == sysex::start &&
           message[sysex::commandByte] == command::firmwareAck;
}

void storeFirmwareAck(FirmwareUpdatePage& page, Bytes message)
{
    const auto status = readFirmwareAckStatus(message);
    if (!status)
        return;
    // The status must be in place before the worker can see the count or the event.
    page.updateAckStatus = *status;
    ++page.updateAckCount;
    page.updateAckEvent.signal();
}

void handleAcceptedMessage(MidiManager& owner, Bytes bytes)
{
    if (bytes.size() <= sysex::commandByte)
        return;
    auto* page = owner.firmwarePage();
    switch (bytes[sysex::commandByte])
    {
    case command::patchDump:
        handlePatchDump(owner, bytes);
        break;
    case command::slotDump:
        handleSlotDump(owner, bytes);
        break;
    case command::patchNameReply:
        handlePatchNameReply(bytes);
        break;
    case command::systemInfoReply:
        if (page != nullptr)
            handleSystemInfo(*page, bytes);
        break;
    case command::firmwareAck:
        if (page != nullptr)
            storeFirmwareAck(*page, bytes);
        break;
    case command::serialNumberReply:
        if (page != nullptr)
            handleSerialNumber(*page, bytes);
        break;
    default: // parameter changes and anything unknown
        break;
    }
}

void dispatchIncomingMessage(MidiManager* owner, const juce::MidiMessage& message,
                             const juce::String& sourceIdentifier)
{
    if (owner == nullptr)
        return;
    const auto size = message.getRawDataSize();
    // A negative size must become 0 before the cast, since -1 as std::size_t would be the largest
    // length there is.
    const Bytes bytes(message.getRawData(), size > 0 ? static_cast<std::size_t>(size) : 0u);
    if (isFromChosenSynth(owner->acceptanceRule(), bytes, sourceIdentifier))
        handleAcceptedMessage(*owner, bytes);
}

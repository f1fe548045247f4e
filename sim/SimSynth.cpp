/*
 * Plays the synth's side of the SysEx conversation, including a firmware update with faults
 * injected on request. receive() drops what is not framed for the current device, passes requests
 * to answerRequest() and messages of an update to takeFirmware(). Nothing is sent or timed here: a
 * Response carries the messages, the delay and any power change back to the caller. The update
 * state lasts from a start message to the end message, while a hang or power-off silences requests
 * as well. A FirmwareComparison set by expectFirmware() checks the same messages against a file,
 * and takes effect at the next start message.
 */
#include "SimSynth.h"

#include "core/SynthState.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace quor::sim
{

std::chrono::microseconds wireTime(std::size_t bytes)
{
    // 1 s / 3125 bytes = 320 us per byte.
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(bytes) * 320);
}

// DIN pacing wins over burst. For 1000 bytes the hold is 320 ms with DIN pacing, 32 ms for a burst
// without it, and zero otherwise.
std::chrono::microseconds sendHold(std::size_t bytes, bool dinPacing, bool burst)
{
    if (dinPacing)
        return wireTime(bytes);
    return burst ? wireTime(bytes) / 10 : std::chrono::microseconds(0);
}

namespace
{
constexpr std::size_t requestSize = 9;

bool isFramedFor(Bytes message, int deviceId)
{
    // The size test must come first: it makes the header bytes up to the reserved one readable
    // here, and lets receive() index the command byte without another check.
    return message.size() > sysex::reservedByte && message[0] == sysex::start &&
           message[1] == sysex::manufacturer && message[2] == sysex::model &&
           message[sysex::deviceByte] == deviceId && message.back() == sysex::end;
}

// Exactly F0 3E 22 dd cc 00 p1 p2 F7 with a command the synth answers.
bool isRequest(Bytes message)
{
    // The exact size is also what allows answerRequest() to read p1 and p2 without a check of its
    // own.
    if (message.size() != requestSize || message[sysex::reservedByte] != 0x00)
        return false;
    const auto command = message[sysex::commandByte];
    return command == command::systemInfoRequest || command == command::serialNumberRequest ||
           command == command::patchNameRequest;
}

std::string describeByte(Bytes message, std::size_t offset)
{
    // An offset equal to the size occurs when one message is a prefix of the other, so there is no
    // byte to show.
    if (offset >= message.size())
        return "nothing (it ends after " + std::to_string(message.size()) + " bytes)";
    return hexText(message.subspan(offset, 1));
}
} // namespace

// --- Names -------------------------------------------------------------------

std::string patchName(std::uint8_t bank, std::uint8_t number)
{
    constexpr std::array<std::string_view, 16> adjectives = {
        "Warm", "Glassy", "Dusty",  "Bright", "Hollow", "Velvet", "Frozen", "Amber",
        "Wide", "Bitter", "Silver", "Lazy",   "Rusty",  "Deep",   "Airy",   "Broken"};
    constexpr std::array<std::string_view, 16> nouns = {
        "Pad",   "Strings", "Bass", "Lead",  "Bells", "Choir",  "Organ", "Pluck",
        "Drone", "Brass",   "Keys", "Sweep", "Arp",   "Voices", "Flute", "Sync"};
    // Bank 0, number 17 picks adjective 17 % 16 = 1 and noun 85 % 16 = 5, giving "Glassy Choir
    // A017" before padding.
    std::string name(adjectives[static_cast<std::size_t>(bank * 7 + number) % adjectives.size()]);
    name += ' ';
    name += nouns[static_cast<std::size_t>(number * 5 + bank * 3) % nouns.size()];
    // The location makes every name unique: "A017" is bank 0, number 17.
    name += ' ';
    name += static_cast<char>('A' + bank % 26);
    const auto digits = std::to_string(number);
    // Pads 17 to "017"; min keeps the unsigned subtraction from wrapping.
    name += std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits;
    name.resize(patchNameLength, ' ');
    return name;
}

// Slot 40 gives bank 40 >> 5 = 1 and number 1480 & 0x7F = 72. Slots above 127 wrap round because
// of the masks.
PatchLocation slotLocation(std::uint8_t slot)
{
    // 37 is odd, so the numbers of the 128 slots are a permutation of 0..127.
    return {static_cast<std::uint8_t>((slot & 0x7F) >> 5), static_cast<std::uint8_t>((slot * 37) & 0x7F)};
}

// --- Firmware comparison ------------------------------------------------------

FirmwareComparison::FirmwareComparison(std::unique_ptr<ByteSource> fileToUse)
    : file(std::move(fileToUse)), reader(*file)
{
}

void FirmwareComparison::restart()
{
    file->seek(0);
    started = true;
    received = 0;
    difference.reset();
}

// Compares one received message with the next one in the file and keeps only the first difference.
// After that the file is no longer read, since a single lost or extra message would make the later
// ones differ too.
void FirmwareComparison::add(Bytes message)
{
    if (!started)
        return;
    ++received;
    if (difference)
        return;

    const auto index = std::to_string(received);
    if (reader.next() != MessageRead::message)
    {
        // This message is already counted, so the file held one fewer: a third message against a
        // file of two reports 3 and 2.
        difference = "firmware differs: message " + index +
                     " (1 = start message) was received, the file has only " + std::to_string(received - 1);
        return;
    }
    const auto expected = reader.message();
    // std::mismatch needs the second range to be at least as long as the first, so only the shared
    // length is compared.
    const auto common = std::min(message.size(), expected.size());
    const auto mismatch = std::mismatch(
        message.begin(), message.begin() + static_cast<std::ptrdiff_t>(common), expected.begin());
    const auto offset = static_cast<std::size_t>(mismatch.first - message.begin());
    // With the shared part equal, the lengths decide. Receiving 10 bytes of an expected 12 reports
    // a difference at byte 10.
    if (offset == common && message.size() == expected.size())
        return;
    difference = "firmware differs: message " + index + " (1 = start message), byte " +
                 std::to_string(offset) + " (0 = F0): received " + describeByte(message, offset) +
                 ", the file has " + describeByte(expected, offset);
}

FirmwareComparison::Verdict FirmwareComparison::verdict()
{
    if (!started)
        return {false, "firmware differs: no firmware start message was received"};
    if (difference)
        return {false, *difference};
    // Reads the rest of the file to count what never arrived: 5 received and 3 left over reports 5
    // of 8.
    std::size_t missing = 0;
    while (reader.next() == MessageRead::message)
        ++missing;
    if (missing == 0)
        return {true, "firmware matches: " + std::to_string(received) + " messages, byte for byte"};
    // The reader has moved past what was compared, so this stands until the next start message.
    difference = "firmware differs: received " + std::to_string(received) + " of " +
                 std::to_string(received + missing) + " messages, the rest are missing";
    return {false, *difference};
}

// --- The synth ----------------------------------------------------------------

SimSynth::SimSynth(SynthSettings settings, FaultSettings faultsToUse)
    : current(std::move(settings)), faults(std::move(faultsToUse))
{
}

Response SimSynth::receive(Bytes message)
{
    if (hung || !on || !isFramedFor(message, current.deviceId))
        return {};
    // Requests are tested before the update, so they are answered in the middle of one and do not
    // advance the firmware counts.
    if (isRequest(message))
        return answerRequest(message);
    const auto command = message[sysex::commandByte];
    // During an update, any other framed message counts as firmware whatever its command; outside
    // one, only a start message does.
    if (command == command::firmwareStart || updating)
        return takeFirmware(message);
    return {};
}

Response SimSynth::answerRequest(Bytes message) const
{
    // With DIN pacing the reply waits for the request's own time on the wire, 9 * 320 = 2880 us.
    Response response{Response::Kind::request,
                      {},
                      faults.dinPacing ? wireTime(message.size()) : std::chrono::microseconds(0)};
    switch (message[sysex::commandByte])
    {
    case command::systemInfoRequest:
        response.messages.push_back(systemInfoReply());
        break;
    case command::serialNumberRequest:
        response.messages.push_back(serialNumberReply());
        break;
    case command::patchNameRequest:
        response.messages.push_back(patchNameReply(message[6], message[7]));
        break;
    default:
        break;
    }
    return response;
}

Response SimSynth::takeFirmware(Bytes message)
{
    const auto command = message[sysex::commandByte];
    // Runs on across updates, whereas updateMessages begins again at each start message.
    ++firmwareMessages;

    Response response;
    if (command == command::firmwareStart)
    {
        response.kind = Response::Kind::firmwareStart;
        updating = true;
        updateRejected = false;
        updateMessages = 0;
        fileVersion.reset();
        // A start message too short to hold the version leaves fileVersion empty, and the end
        // message then changes no version.
        if (message.size() > updatefile::versionMinorByte)
            fileVersion =
                FirmwareVersion{message[updatefile::versionMajorByte], message[updatefile::versionMinorByte]};
        // Must come before add() below, so that the start message itself is compared as message 1.
        if (comparison)
            comparison->restart();
    }
    else
    {
        response.kind =
            command == command::firmwareEnd ? Response::Kind::firmwareEnd : Response::Kind::firmwareData;
    }
    ++updateMessages;
    if (comparison)
        comparison->add(message);
    // Fault positions count from 1. After a first update of 100 messages, the next start message
    // is position 1 with eachUpdate and 101 without.
    const auto position = faults.eachUpdate ? updateMessages : firmwareMessages;
    response.firmwareMessage = position;

    // Returns before the fault checks, so none of the positions below applies to an end message.
    if (response.kind == Response::Kind::firmwareEnd)
    {
        // The end message is never acknowledged; the new version counts only
        // if every message of the update was accepted.
        updating = false;
        // The major version goes in the high byte: major 1, minor 5 becomes 0x0105.
        if (fileVersion && !updateRejected && !faults.keepsOldVersion)
            current.softwareVersion =
                static_cast<std::uint16_t>(fileVersion->major << 8 | fileVersion->minor);
        if (current.afterUpdate != SynthSettings::AfterUpdate::stayOn)
        {
            on = false;
            response.poweredOff = true;
            // offFor is set only for a restart; turning the synth on again is not done here.
            if (current.afterUpdate == SynthSettings::AfterUpdate::restart)
                response.offFor = current.restartTime;
        }
        return response;
    }

    // Zero turns the fault off. From this message on receive() drops everything, requests
    // included.
    if (faults.silentFrom != 0 && position >= faults.silentFrom)
    {
        hung = true;
        return response;
    }
    // Unlike a hang, messages are still counted and compared, and requests still answered.
    // Returning here also skips failAt.
    if (faults.unacknowledgedFrom != 0 && position >= faults.unacknowledgedFrom)
        return response;

    std::uint8_t status = 0;
    // Only the one message fails, but the rejection holds until the next start message and keeps
    // the old version.
    if (faults.failAt != 0 && position == faults.failAt)
    {
        status = faults.failStatus;
        updateRejected = true;
    }
    // The dump goes ahead of the acknowledgement, and the slot follows the position: position 1
    // sends slot 0, wrapping after the last slot.
    if (faults.slotDumpBeforeAck)
        response.messages.push_back(slotDump(static_cast<std::uint8_t>((position - 1) % slotCount)));
    const auto ack = firmwareAck(status);
    // Zero copies send no acknowledgement, two send a duplicate.
    response.messages.insert(response.messages.end(), faults.ackCopies, ack);
    response.delay =
        faults.ackDelay + (faults.dinPacing ? wireTime(message.size()) : std::chrono::microseconds(0));
    return response;
}

ByteVector SimSynth::systemInfoReply() const
{
    const SystemInfo info{current.panelVersion, current.softwareVersion, current.releaseKind,
                          current.fpgaVersion};
    // Boot loader 01.00 and board 3, which the app does not read.
    return writeSystemInfoReply(device(), info, 0x0100, 0x0003);
}

ByteVector SimSynth::serialNumberReply() const
{
    return writeSerialNumberReply(device(), current.serial);
}

ByteVector SimSynth::patchNameReply(std::uint8_t bank, std::uint8_t number) const
{
    const auto name = patchName(bank, number);
    const ByteVector nameBytes(name.begin(), name.end());
    return writePatchNameReply(device(), bank, number, nameBytes);
}

ByteVector SimSynth::editBufferDump() const
{
    // The edit buffer holds the patch of slot 0; its name takes the last 22
    // bytes, as in the app's default patch.
    const auto location = slotLocation(0);
    ByteVector patch(defaultPatch.begin(), defaultPatch.end());
    const auto name = patchName(location.bank, location.number);
    // Relies on patchName() returning exactly patchNameLength characters, so the copy ends at the
    // end of the patch.
    std::copy(name.begin(), name.end(), patch.end() - static_cast<std::ptrdiff_t>(patchNameLength));
    return writePatchDump(device(), editBufferBank, 0x00, patch);
}

ByteVector SimSynth::slotDump(std::uint8_t slot) const
{
    const auto location = slotLocation(slot);
    ByteVector record(defaultSlotRecord.begin(), defaultSlotRecord.end());
    record[slotRecordBank] = location.bank;
    record[slotRecordNumber] = location.number;
    // The same mask as in slotLocation(), so the slot number and the location in the record agree.
    return writeSlotDump(device(), static_cast<std::uint8_t>(slot & 0x7F), record);
}

ByteVector SimSynth::slotDumpWithWrongChecksum(std::uint8_t slot) const
{
    auto dump = slotDump(slot);
    auto& checksum = dump[lastByteRead::slotDump];
    // Adding one always changes a 7-bit checksum, and the mask keeps it a valid SysEx data byte:
    // 0x7F becomes 0x00.
    checksum = static_cast<std::uint8_t>((checksum + 1) & 0x7F);
    return dump;
}

std::vector<ByteVector> SimSynth::allDumps() const
{
    std::vector<ByteVector> messages{editBufferDump()};
    for (std::size_t slot = 0; slot < slotCount; ++slot)
        messages.push_back(slotDump(static_cast<std::uint8_t>(slot)));
    return messages;
}

ByteVector SimSynth::firmwareAck(std::uint8_t status) const
{
    // ackDevice makes the acknowledgement carry another device number; other replies keep the
    // synth's own.
    return writeFirmwareAck(faults.ackDevice.value_or(device()), status);
}

void SimSynth::expectFirmware(std::unique_ptr<ByteSource> file)
{
    comparison.emplace(std::move(file));
}

FirmwareComparison::Verdict SimSynth::firmwareVerdict()
{
    // With no file to compare against, the verdict counts as a success.
    if (!comparison)
        return {true, "no firmware expected"};
    return comparison->verdict();
}

} // namespace quor::sim

/*
 * Builds SysEx messages as byte vectors, from F0 to F7. Most writers start from the same six
 * header bytes and append their fields in wire order, so each position follows from what was
 * pushed before it. Dumps and name replies share one helper that puts two location bytes ahead of
 * the body and a checksum behind it; the other messages carry no checksum. Field values and
 * lengths are taken as the caller gives them.
 */
#include "core/SysExWriters.h"

#include <utility>

namespace quor
{

namespace
{
// Closes a message with the checksum of everything from byte 8 on, then F7.
ByteVector closedWithChecksum(ByteVector message)
{
    // The last index is taken before the checksum is appended: a patch dump holds 232 bytes here,
    // so the sum covers bytes 8 to 231.
    message.push_back(sysexChecksum(message, 8, message.size() - 1));
    message.push_back(sysex::end);
    return message;
}

// Room for the longest message written here (a patch dump, 234 bytes) from
// the start, so that no message grows out of its header's buffer.
ByteVector headed(std::uint8_t device, std::uint8_t command)
{
    ByteVector message;
    message.reserve(256);
    for (const auto byte :
         {sysex::start, sysex::manufacturer, sysex::model, device, command, std::uint8_t{0x00}})
        message.push_back(byte);
    return message;
}

ByteVector withLocation(std::uint8_t device, std::uint8_t command, std::uint8_t first, std::uint8_t second,
                        Bytes body)
{
    // The header fills bytes 0 to 5 and the location bytes 6 and 7, so the body starts at byte 8,
    // where the checksum starts too; the location is not summed.
    auto message = headed(device, command);
    message.push_back(first);
    message.push_back(second);
    message.insert(message.end(), body.begin(), body.end());
    return closedWithChecksum(std::move(message));
}

void appendPacked(ByteVector& message, std::uint16_t value)
{
    const auto packed = packVersion(value);
    message.insert(message.end(), packed.begin(), packed.end());
}
} // namespace

ByteVector writeMessage(std::uint8_t device, std::uint8_t command, Bytes fields)
{
    auto message = headed(device, command);
    message.insert(message.end(), fields.begin(), fields.end());
    message.push_back(sysex::end);
    return message;
}

ByteVector writePatchDump(std::uint8_t device, std::uint8_t bank, std::uint8_t number, Bytes patch)
{
    return withLocation(device, command::patchDump, bank, number, patch);
}

ByteVector writeSlotDump(std::uint8_t device, std::uint8_t slot, Bytes record)
{
    return withLocation(device, command::slotDump, 0x00, slot, record);
}

ByteVector writePatchNameReply(std::uint8_t device, std::uint8_t bank, std::uint8_t number, Bytes name)
{
    return withLocation(device, command::patchNameReply, bank, number, name);
}

ByteVector writeSystemInfoReply(std::uint8_t device, const SystemInfo& info, std::uint16_t bootLoaderVersion,
                                std::uint16_t boardVersion)
{
    auto message = headed(device, command::systemInfoReply);
    // Padding the six header bytes to 13 fixes every later position: four packed versions of three
    // bytes fill 13 to 24, the release kind is byte 25, a zero byte 26, the FPGA version 27 to 29
    // and F7 byte 30.
    message.resize(13, 0x00); // bytes 6..12 carry nothing the app reads
    appendPacked(message, bootLoaderVersion);
    appendPacked(message, boardVersion);
    appendPacked(message, info.panelFirmwareVersion);
    appendPacked(message, info.softwareVersion);
    message.push_back(info.releaseKind);
    message.push_back(0x00);
    appendPacked(message, info.fpgaVersion);
    message.push_back(sysex::end);
    return message;
}

ByteVector writeSerialNumberReply(std::uint8_t device, const SerialNumber& digits)
{
    auto message = headed(device, command::serialNumberReply);
    message.push_back(0x00);
    message.push_back(0x00);
    message.insert(message.end(), digits.begin(), digits.end());
    message.push_back(sysex::end);
    return message;
}

ByteVector writeFirmwareAck(std::uint8_t device, std::uint8_t status)
{
    const std::uint8_t fields[] = {0x00, 0x00, status};
    return writeMessage(device, command::firmwareAck, fields);
}

ByteVector writeFirmwareStart(std::uint8_t device, std::uint8_t major, std::uint8_t minor)
{
    // Bytes 6..14; the version sits on bytes 12 and 13.
    const std::uint8_t fields[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, major, minor, 0x00};
    return writeMessage(device, command::firmwareStart, fields);
}

ByteVector writeFirmwareEnd(std::uint8_t device, std::array<std::uint8_t, 3> fields)
{
    // Spelled out rather than built on the common header, because byte 5 is the first field here
    // and not a fixed 00.
    return {sysex::start, sysex::manufacturer, sysex::model, device,    command::firmwareEnd,
            fields[0],    fields[1],           fields[2],    sysex::end};
}

} // namespace quor

/*
 * Checks and unpacks incoming messages, builds requests, and turns unpacked values into text for
 * display. The read functions test only length and field bytes, so the caller matches the header
 * with hasQuorHeader and picks the reader by the command byte. Patch, record and name are views
 * into the message, whose bytes must therefore outlive the returned struct. No function keeps
 * state between calls.
 */
#include "core/SysEx.h"

namespace quor
{

std::uint8_t sysexChecksum(Bytes data, std::size_t first, std::size_t last)
{
    unsigned sum = 0;
    // The second bound stops the sum at the end of short data. Bytes 0x70 and 0x20 add up to 0x90,
    // which is masked to 0x10.
    for (std::size_t i = first; i <= last && i < data.size(); ++i)
        sum += data[i];
    return static_cast<std::uint8_t>(sum & 0x7F);
}

std::uint16_t unpackVersion(std::uint8_t h, std::uint8_t m, std::uint8_t l)
{
    // Only h is masked; m and l are expected below 0x80, as a set top bit would run into the field
    // above. Bytes 02 23 45 give 0x8000 | 0x1180 | 0x45 = 0x91C5.
    return static_cast<std::uint16_t>(((h & 0x03u) << 14) | (static_cast<unsigned>(m) << 7) | l);
}

std::array<std::uint8_t, 3> packVersion(std::uint16_t value)
{
    // The inverse of unpackVersion: 0x91C5 gives 02 23 45 again.
    return {static_cast<std::uint8_t>((value >> 14) & 0x03), static_cast<std::uint8_t>((value >> 7) & 0x7F),
            static_cast<std::uint8_t>(value & 0x7F)};
}

Request makeRequest(std::uint8_t deviceByte, std::uint8_t command, std::uint8_t p1, std::uint8_t p2)
{
    // The arguments go in unmasked, so each must be below 0x80 to be a valid data byte.
    return {sysex::start, sysex::manufacturer, sysex::model, deviceByte, command, 0x00, p1, p2, sysex::end};
}

bool hasQuorHeader(Bytes message, int deviceId)
{
    // The size test comes first and keeps every index below in range. The command byte is not
    // compared, so any command passes.
    return message.size() > sysex::reservedByte && message[0] == sysex::start &&
           message[1] == sysex::manufacturer && message[2] == sysex::model &&
           message[sysex::deviceByte] == deviceId && message[sysex::reservedByte] == 0x00;
}

namespace
{
// Every field is a data byte, the last one included: a message cut short
// would otherwise hand its closing F7 over as that field (an acknowledgement
// cut short would read as status 0xF7, one of the app's own codes).
bool holds(Bytes message, std::size_t lastByte)
{
    return message.size() > lastByte && message[lastByte] < 0x80;
}
} // namespace

std::optional<PatchDump> readPatchDump(Bytes message)
{
    if (!holds(message, lastByteRead::patchDump))
        return std::nullopt;
    // The sum covers exactly the 224 patch bytes, 8 to 231; bank and number lie outside it, so
    // checksumOk says nothing about them.
    return PatchDump{message[6], message[7], message.subspan(8, patchSize),
                     sysexChecksum(message, 8, 231) == message[232]};
}

std::optional<SlotDump> readSlotDump(Bytes message)
{
    if (!holds(message, lastByteRead::slotDump))
        return std::nullopt;
    // The slot number is passed on as it came and can be slotCount or more, so it needs a range
    // check before it indexes a table.
    return SlotDump{message[7], message.subspan(8, slotRecordSize),
                    sysexChecksum(message, 8, 135) == message[136]};
}

std::optional<PatchNameReply> readPatchNameReply(Bytes message)
{
    if (!holds(message, lastByteRead::patchNameReply))
        return std::nullopt;
    // The name is 22 bytes with no terminating zero, so it cannot be used as a C string.
    return PatchNameReply{message[6], message[7], message.subspan(8, patchNameLength),
                          sysexChecksum(message, 8, 29) == message[30]};
}

std::optional<SystemInfo> readSystemInfo(Bytes message)
{
    if (!holds(message, lastByteRead::systemInfoReply))
        return std::nullopt;
    // Three packed versions with the release kind between the second and third; byte 26 is
    // skipped.
    return SystemInfo{unpackVersion(message[19], message[20], message[21]),
                      unpackVersion(message[22], message[23], message[24]), message[25],
                      unpackVersion(message[27], message[28], message[29])};
}

std::optional<std::uint8_t> readFirmwareAckStatus(Bytes message)
{
    // A status is a data byte; anything from 0x80 up is no status at all.
    if (!holds(message, lastByteRead::firmwareAck) || message[8] >= 0x80)
        return std::nullopt;
    return message[8];
}

std::optional<SerialNumber> readSerialNumber(Bytes message)
{
    if (!holds(message, lastByteRead::serialNumberReply))
        return std::nullopt;
    SerialNumber digits{};
    for (std::size_t i = 0; i < serialNumberDigits; ++i)
        digits[i] = message[8 + i];
    return digits;
}

} // namespace quor

namespace quor
{
namespace
{
constexpr char hexDigits[] = "0123456789ABCDEF";
constexpr char decimalDigits[] = "0123456789";
constexpr const char* releaseKindNames[] = {"Dev", "Beta", "Live"};

// Leading zeros stay: 0x0123 gives "01.23" with the point and "0123" without.
std::string fourHexDigits(std::uint16_t v, bool withPoint)
{
    std::string text;
    text += hexDigits[(v >> 12) & 0xF];
    text += hexDigits[(v >> 8) & 0xF];
    if (withPoint)
        text += '.';
    text += hexDigits[(v >> 4) & 0xF];
    text += hexDigits[v & 0xF];
    return text;
}
} // namespace

std::string softwareVersionText(std::uint16_t version, std::uint8_t releaseKind)
{
    // The bound is tested before indexing, so a kind of 3 or more gives "?". Version 0x0123 with
    // kind 2 reads "01.23 Live".
    const char* kind = releaseKind < std::size(releaseKindNames) ? releaseKindNames[releaseKind] : "?";
    return fourHexDigits(version, true) + " " + kind;
}

std::string panelFirmwareVersionText(std::uint16_t version)
{
    return fourHexDigits(version, true);
}

std::string fpgaVersionText(std::uint16_t version)
{
    return fourHexDigits(version, false);
}

std::string serialNumberText(const SerialNumber& digits)
{
    std::string text;
    for (auto d : digits)
        text += d <= 9 ? decimalDigits[d] : '?';
    return text;
}
} // namespace quor

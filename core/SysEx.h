#pragma once

// Byte layouts of the Quor SysEx protocol. Everything here is plain data and
// functions: no widgets, no ports, so it can be tested and fuzzed directly.
//
// Byte positions count from the opening 0xF0 (byte 0). Every message reads
//   F0 3E 22 <device> <command> 00 <fields...> F7

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quor
{

using Bytes = std::span<const std::uint8_t>;

namespace sysex
{
constexpr std::uint8_t start = 0xF0;
constexpr std::uint8_t end = 0xF7;
constexpr std::uint8_t manufacturer = 0x3E;
constexpr std::uint8_t model = 0x22;
constexpr int defaultDeviceId = 17;
constexpr int maxDeviceId = 31;

// Positions of the common header.
constexpr std::size_t deviceByte = 3;
constexpr std::size_t commandByte = 4;
constexpr std::size_t reservedByte = 5;
} // namespace sysex

namespace command
{
constexpr std::uint8_t firmwareStart = 0x15;
constexpr std::uint8_t firmwareEnd = 0x16;
constexpr std::uint8_t patchNameRequest = 0x22;
constexpr std::uint8_t systemInfoRequest = 0x34;
constexpr std::uint8_t serialNumberRequest = 0x38;
constexpr std::uint8_t patchDump = 0x40;
constexpr std::uint8_t slotDump = 0x41;
constexpr std::uint8_t patchNameReply = 0x42;
constexpr std::uint8_t systemInfoReply = 0x54;
constexpr std::uint8_t firmwareAck = 0x55;
constexpr std::uint8_t serialNumberReply = 0x58;
} // namespace command

constexpr std::uint8_t editBufferBank = 0x7F;
constexpr std::size_t patchSize = 224;
constexpr std::size_t slotRecordSize = 128;
constexpr std::size_t slotCount = 128;
constexpr std::size_t patchNameLength = 22;
constexpr std::size_t serialNumberDigits = 11;

// 7-bit additive checksum of data[first..last] (inclusive). An empty or
// out-of-range run sums to 0 for the bytes that are not there.
std::uint8_t sysexChecksum(Bytes data, std::size_t first, std::size_t last);

// A 16-bit value packed in three bytes: ((h & 3) << 14) | (m << 7) | l.
std::uint16_t unpackVersion(std::uint8_t h, std::uint8_t m, std::uint8_t l);

// The three-byte packing of a 16-bit value, as the synth sends it.
std::array<std::uint8_t, 3> packVersion(std::uint16_t value);

using Request = std::array<std::uint8_t, 9>;

// F0 3E 22 dd command 00 p1 p2 F7.
Request makeRequest(std::uint8_t deviceByte, std::uint8_t command, std::uint8_t p1, std::uint8_t p2);

// The device byte of an outgoing message, from a device-ID box's selected
// item ID (the ID is the device ID plus one).
inline std::uint8_t deviceByteFromItemId(int selectedItemId)
{
    return static_cast<std::uint8_t>(selectedItemId - 1);
}

// True when the message carries the protocol header for this device:
// F0 3E 22 <deviceId> ?? 00. Needs at least six bytes.
bool hasQuorHeader(Bytes message, int deviceId);

// Readers for each incoming layout. Each refuses (nullopt) a message shorter
// than the last byte its command reads; bytes after that are not examined.
// Checksums are reported, not judged, so the caller decides what a mismatch means.

struct PatchDump
{
    std::uint8_t bank;
    std::uint8_t number;
    Bytes patch; // 224 bytes
    bool checksumOk;
};
std::optional<PatchDump> readPatchDump(Bytes message);

struct SlotDump
{
    std::uint8_t slot; // byte 7, may be 0x80 or more on the wire
    Bytes record;      // 128 bytes
    bool checksumOk;
};
std::optional<SlotDump> readSlotDump(Bytes message);

struct PatchNameReply
{
    std::uint8_t bank;
    std::uint8_t number;
    Bytes name; // 22 bytes
    bool checksumOk;
};
std::optional<PatchNameReply> readPatchNameReply(Bytes message);

struct SystemInfo
{
    std::uint16_t panelFirmwareVersion;
    std::uint16_t softwareVersion;
    std::uint8_t releaseKind;
    std::uint16_t fpgaVersion;
};
std::optional<SystemInfo> readSystemInfo(Bytes message);

std::optional<std::uint8_t> readFirmwareAckStatus(Bytes message);

using SerialNumber = std::array<std::uint8_t, serialNumberDigits>;
std::optional<SerialNumber> readSerialNumber(Bytes message);

// Last byte each incoming layout reads (so a message needs one more byte than this).
namespace lastByteRead
{
constexpr std::size_t patchDump = 232;
constexpr std::size_t slotDump = 136;
constexpr std::size_t patchNameReply = 30;
constexpr std::size_t systemInfoReply = 29;
constexpr std::size_t firmwareAck = 8;
constexpr std::size_t serialNumberReply = 18;
} // namespace lastByteRead

// Texts the firmware page shows for a system information or serial number reply.

// "%c%c.%c%c %s": four upper-case hex digits with a point, then the release
// kind ("Dev", "Beta", "Live"; "?" for a kind the synth does not define).
std::string softwareVersionText(std::uint16_t version, std::uint8_t releaseKind);
// "%c%c.%c%c".
std::string panelFirmwareVersionText(std::uint16_t version);
// "%c%c%c%c".
std::string fpgaVersionText(std::uint16_t version);
// Eleven decimal digits; a byte above 9 shows as "?".
std::string serialNumberText(const SerialNumber& digits);
} // namespace quor

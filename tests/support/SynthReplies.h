#pragma once

// Replies of the synth for tests, written with the protocol's writers.

#include "core/SynthState.h"
#include "core/SysExWriters.h"
#include "core/UpdateFile.h"

#include <array>
#include <cstdint>

namespace quor::fixtures
{

// A slot's record that refers to the patch at bank and number, its other bytes fill.
inline ByteVector recordFor(std::uint8_t bank, std::uint8_t number, std::uint8_t fill = 0x21)
{
    ByteVector record(slotRecordSize, fill);
    record[slotRecordBank] = bank;
    record[slotRecordNumber] = number;
    return record;
}

// A system information reply with the given software version, release kind
// "Live", panel firmware 00.45 and FPGA build 0002.
inline ByteVector systemInfoReply(FirmwareVersion version)
{
    const auto software = static_cast<std::uint16_t>(version.major << 8 | version.minor);
    return writeSystemInfoReply(0x11, {0x0045, software, 2, 0x0002});
}

// A system information reply with each version given as the three bytes the
// synth packs it in.
inline ByteVector systemInfoReply(std::array<std::uint8_t, 3> software, std::uint8_t kind,
                                  std::array<std::uint8_t, 3> panel, std::array<std::uint8_t, 3> fpga)
{
    auto unpacked = [](const std::array<std::uint8_t, 3>& v) { return unpackVersion(v[0], v[1], v[2]); };
    return writeSystemInfoReply(0x11, {unpacked(panel), unpacked(software), kind, unpacked(fpga)});
}

inline ByteVector firmwareAck(std::uint8_t status, std::uint8_t device = 0x11)
{
    return writeFirmwareAck(device, status);
}

// A dump of the edit buffer holding the given 224 patch bytes.
inline ByteVector editBufferDump(Bytes patch)
{
    return writePatchDump(0x11, editBufferBank, 0x00, patch);
}

// A slot dump whose record refers to the patch at bank and number, its other
// bytes 0x01.
inline ByteVector slotDump(std::uint8_t slot, std::uint8_t bank, std::uint8_t number)
{
    ByteVector record(slotRecordSize, 0x01);
    record[slotRecordBank] = bank;
    record[slotRecordNumber] = number;
    return writeSlotDump(0x11, slot, record);
}

} // namespace quor::fixtures

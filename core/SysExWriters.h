#pragma once

// Writers for the Quor SysEx layouts, the counterparts of the readers in
// SysEx.h. The app sends only requests; the replies, dumps, acknowledgements
// and update-file messages are written by the simulator, the benchmarks and
// the tests, so that every byte layout is spelled out once.

#include "core/SysEx.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quor
{

using ByteVector = std::vector<std::uint8_t>;

// F0 3E 22 <device> <command> 00 <fields...> F7.
ByteVector writeMessage(std::uint8_t device, std::uint8_t command, Bytes fields = {});

// Bank and number on bytes 6 and 7, the 224 patch bytes, their checksum, F7.
ByteVector writePatchDump(std::uint8_t device, std::uint8_t bank, std::uint8_t number, Bytes patch);

// 00 and the slot on bytes 6 and 7, the 128 record bytes, their checksum, F7.
ByteVector writeSlotDump(std::uint8_t device, std::uint8_t slot, Bytes record);

// Bank and number on bytes 6 and 7, the 22 name bytes, their checksum, F7.
ByteVector writePatchNameReply(std::uint8_t device, std::uint8_t bank, std::uint8_t number, Bytes name);

// 31 bytes: boot loader and board versions on 13..18 (the app does not read
// them), panel firmware 19..21, software 22..24, release kind 25, FPGA 27..29.
ByteVector writeSystemInfoReply(std::uint8_t device, const SystemInfo& info,
                                std::uint16_t bootLoaderVersion = 0, std::uint16_t boardVersion = 0);

// 00 00, then the eleven digits on bytes 8..18, F7.
ByteVector writeSerialNumberReply(std::uint8_t device, const SerialNumber& digits);

// F0 3E 22 <device> 55 00 00 00 <status> F7.
ByteVector writeFirmwareAck(std::uint8_t device, std::uint8_t status);

// The sixteen-byte start message of an update file, the version on bytes 12 and 13.
ByteVector writeFirmwareStart(std::uint8_t device, std::uint8_t major, std::uint8_t minor);

// F0 3E 22 <device> 16 <b5> <b6> <b7> F7, the nine bytes that close an update file.
ByteVector writeFirmwareEnd(std::uint8_t device, std::array<std::uint8_t, 3> fields = {0x00, 0x00, 0x00});

} // namespace quor

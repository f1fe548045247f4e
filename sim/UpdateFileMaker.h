#pragma once

// Generated firmware update files for trying the update page, end-to-end tests
// and benchmarks: a start message carrying a version, data messages of a
// chosen body size, the end message. Every byte between F0 and F7 is below
// 0x80, so each message crosses a MIDI link as one SysEx.

#include "HexText.h"
#include "core/UpdateFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quor::sim
{

struct UpdateFileLayout
{
    FirmwareVersion version{1, 0x10};
    std::size_t dataMessages = 16;
    std::size_t bodySize = 256; // bytes between F0 and F7 of each data message
};

namespace layout
{
// A data message's body begins 3E 22 11 17 00: it needs those five bytes.
constexpr std::size_t minBodySize = 5;
constexpr std::size_t maxBodySize = updatefile::maxBodySize;
constexpr std::size_t maxDataMessages = 1'000'000;
constexpr std::uint8_t fileDevice = 0x11;
constexpr std::uint8_t dataCommand = 0x17;
} // namespace layout

// Message index of a file: 0 is the start message, 1..dataMessages the data
// messages, dataMessages + 1 the end message. The filler of each data message
// depends on its index, so a swapped or repeated message shows.
ByteVector updateFileMessage(const UpdateFileLayout& file, std::size_t index);

// Writes the file message by message; on failure returns false and sets error.
bool writeUpdateFile(const std::string& path, const UpdateFileLayout& file, std::string& error);

} // namespace quor::sim

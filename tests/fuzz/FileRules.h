#pragma once

// The update-file rules written out plainly from core/UpdateFile.h, as an
// independent oracle for the fuzz targets: the product's reader keeps one
// message in a fixed buffer and walks a source, this walks a span.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quor::fuzz
{
using Span = std::span<const std::uint8_t>;

// Length of the message at offset: 0xF0, at most 8191 body bytes, the first 0xF7.
inline std::optional<std::size_t> messageLengthAt(Span file, std::size_t offset)
{
    if (offset >= file.size() || file[offset] != 0xF0)
        return std::nullopt;
    for (std::size_t i = offset + 1; i < file.size() && i - offset - 1 <= 8191; ++i)
        if (file[i] == 0xF7)
            return i - offset + 1;
    return std::nullopt;
}

// A message with bytes 0..4 and its F7 whose byte 4 is the end command.
inline bool isEndMessage(Span message)
{
    return message.size() >= 6 && message[4] == 0x16;
}

// What a MIDI link carries whole: F0 3E 22, a device byte and a command, and
// no byte from 0x80 up between the F0 and the F7.
inline bool linkCarries(Span message)
{
    if (message.size() < 6 || message[1] != 0x3E || message[2] != 0x22)
        return false;
    for (std::size_t i = 1; i + 1 < message.size(); ++i)
        if (message[i] & 0x80)
            return false;
    return true;
}

inline bool followsUpdateFileRules(Span f)
{
    const auto n = f.size();
    if (n < 16 || f[0] != 0xF0 || f[1] != 0x3E || f[2] != 0x22 || f[4] != 0x15)
        return false;
    if (f[n - 9] != 0xF0 || f[n - 8] != 0x3E || f[n - 7] != 0x22 || f[n - 6] != 0x11 || f[n - 5] != 0x16)
        return false;
    for (std::size_t offset = 0;;)
    {
        const auto length = messageLengthAt(f, offset);
        if (!length || !linkCarries(f.subspan(offset, *length)))
            return false;
        const bool end = isEndMessage(f.subspan(offset, *length));
        offset += *length;
        if (end)
            return offset == n;
    }
}
} // namespace quor::fuzz

#pragma once

// Sending a SysEx to an output that takes one buffer at a time and tells
// when it has finished with it (WinMM's long messages): the message goes in
// pieces, each handed on only once the output is done with the one before,
// and an output that keeps a piece too long has stalled and fails the send.
// Plain code with no port behind it, so the decisions can be tested anywhere.

#include "core/SysEx.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace quor::pieces
{

struct PieceOptions
{
    std::size_t pieceBytes = 256;
    // How much longer than a MIDI cable needs to carry a piece the output may
    // take before it counts as stalled.
    std::chrono::milliseconds stallTimeout{1500};
};

// A MIDI cable carries 31250 baud at 10 bits a byte. A driver may take that
// long for a piece legitimately (a DIN port drains at the cable's pace).
constexpr double cableBytesPerSecond = 3125.0;

// How long the output may hold a piece of the given size.
inline std::chrono::milliseconds pieceTimeout(std::size_t bytes, const PieceOptions& options)
{
    const auto onCable =
        static_cast<long long>(static_cast<double>(bytes) * 1000.0 / cableBytesPerSecond + 0.999);
    return options.stallTimeout + std::chrono::milliseconds(onCable);
}

// The length of the piece that starts at offset in a message of size bytes.
inline std::size_t pieceLengthAt(std::size_t offset, std::size_t size, const PieceOptions& options)
{
    return offset < size ? std::min(std::max<std::size_t>(1, options.pieceBytes), size - offset) : 0;
}

// An output that carries one piece at a time.
class PieceOutput
{
public:
    virtual ~PieceOutput() = default;

    // Hands a piece on; the output copies it. False: the output refused it.
    virtual bool begin(Bytes piece) = 0;
    // Waits at most timeout for the output to finish with the piece handed
    // on; true once it has.
    virtual bool waitDone(std::chrono::milliseconds timeout) = 0;
    // Takes back a piece the output has not finished in time.
    virtual void abandon() = 0;
};

// Sends the whole message. False at the first piece that the output refuses
// or does not finish in time; nothing after it goes out, so a SysEx that
// fails midway lacks its F7 and no receiver takes what came as a message.
inline bool sendInPieces(PieceOutput& output, Bytes message, const PieceOptions& options)
{
    if (message.empty())
        return false;
    for (std::size_t offset = 0; offset < message.size();)
    {
        const auto length = pieceLengthAt(offset, message.size(), options);
        if (!output.begin(message.subspan(offset, length)))
            return false;
        if (!output.waitDone(pieceTimeout(length, options)))
        {
            output.abandon();
            return false;
        }
        offset += length;
    }
    return true;
}

} // namespace quor::pieces

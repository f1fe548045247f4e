#pragma once

// Whole MIDI messages out of a raw byte stream, as a raw MIDI device delivers
// it: in pieces of any size, with real-time bytes allowed anywhere.

#include "core/SysEx.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace quor::sim
{
class MidiStreamFramer
{
public:
    // A SysEx longer than this is dropped whole; none of the protocol's
    // comes near it.
    static constexpr std::size_t maxSysExBytes = 65536;

    using Handler = std::function<void(Bytes message)>;

    // Hands every message completed by these bytes to the handler, in order.
    // SysEx arrives from F0 to F7; another status byte cuts a SysEx short
    // (dropped) and starts its own message; data bytes with no status before
    // them are dropped; running status is followed.
    void feed(Bytes bytes, const Handler& handler);

private:
    void startMessage(std::uint8_t status, const Handler& handler);

    std::vector<std::uint8_t> message;
    std::size_t expected = 0; // bytes a channel or common message takes, status included
    bool inSysEx = false;
    bool oversized = false;
    std::uint8_t runningStatus = 0;
};
} // namespace quor::sim

#pragma once

// A SysEx that the sequencer hands on in pieces, put back together. Plain
// code; bounded, so that a sender that never ends its SysEx cannot grow it.

#include "core/SysEx.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class SysExAssembly
{
public:
    static constexpr std::size_t maxBytes = 65536;

    // Takes the next piece and calls complete with each whole message (F0 to
    // F7) it completes. An F0 begins a new message and drops what came
    // before; any other status byte but a real-time one ends a message
    // unfinished, as on a MIDI cable. Bytes outside a message, real-time
    // bytes and a message longer than maxBytes are dropped.
    void take(quor::Bytes piece, const std::function<void(quor::Bytes)>& complete);

private:
    std::vector<std::uint8_t> bytes;
    bool inMessage = false;
};

#pragma once

#include "core/SysEx.h"

#include <cstdint>

namespace quor
{
// Where the dispatcher hands what the synth replied, decoded; the session
// implements it, keeps the replies and tells its listeners.
class SynthReplyListener
{
public:
    virtual ~SynthReplyListener() = default;

    // Message thread.
    virtual void systemInformationReceived(const SystemInfo& info) = 0;
    virtual void serialNumberReceived(const SerialNumber& digits) = 0;
    // Any thread (the MIDI thread in the app), so it touches no widget: the
    // status of a firmware acknowledgement for the waiting transfer.
    virtual void firmwareAckReceived(std::uint8_t status) = 0;
};
} // namespace quor

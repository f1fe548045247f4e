#pragma once

#include "protocol/SysEx.h"

namespace quor
{
// Where the dispatcher hands the synth's decoded replies; the firmware page
// implements it and shows them with its own widgets.
class SynthReplyListener
{
public:
    virtual ~SynthReplyListener() = default;

    virtual void systemInformationReceived(const SystemInfo& info) = 0;
    virtual void serialNumberReceived(const SerialNumber& digits) = 0;
};
} // namespace quor

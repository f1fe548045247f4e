#include "MidiStream.h"

namespace quor::sim
{
namespace
{
// Bytes a message with this status takes, the status included; 0 for SysEx.
std::size_t lengthFor(std::uint8_t status)
{
    if (status < 0xF0)
    {
        const auto kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }
    switch (status)
    {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF6:
        return 1;
    default:
        return 0; // F0 starts a SysEx; F4, F5 and a stray F7 mean nothing
    }
}
} // namespace

void MidiStreamFramer::feed(Bytes bytes, const Handler& handler)
{
    for (const auto byte : bytes)
    {
        if (byte >= 0xF8)
        {
            // Real-time bytes stand alone, even inside another message.
            const std::uint8_t single[] = {byte};
            handler(Bytes(single, 1));
            continue;
        }
        if (inSysEx)
        {
            if (byte == 0xF7)
            {
                message.push_back(byte);
                if (!oversized)
                    handler(Bytes(message.data(), message.size()));
                inSysEx = false;
                message.clear();
                continue;
            }
            if (byte < 0x80)
            {
                if (message.size() < maxSysExBytes)
                    message.push_back(byte);
                else
                    oversized = true;
                continue;
            }
            // A status byte ends the SysEx without its F7: not a message.
            inSysEx = false;
            message.clear();
        }
        if (byte >= 0x80)
        {
            startMessage(byte, handler);
            continue;
        }
        if (message.empty())
        {
            if (runningStatus == 0)
                continue;
            message.push_back(runningStatus);
        }
        message.push_back(byte);
        if (message.size() == expected)
        {
            handler(Bytes(message.data(), message.size()));
            message.clear();
        }
    }
}

void MidiStreamFramer::startMessage(std::uint8_t status, const Handler& handler)
{
    message.clear();
    runningStatus = status < 0xF0 ? status : 0;
    if (status == 0xF0)
    {
        inSysEx = true;
        oversized = false;
        message.push_back(status);
        return;
    }
    expected = lengthFor(status);
    if (expected == 0)
        return;
    message.push_back(status);
    if (expected == 1)
    {
        handler(Bytes(message.data(), message.size()));
        message.clear();
    }
}
} // namespace quor::sim

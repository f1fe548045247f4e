/*
 * Works byte by byte: the buffer and the in-message flag outlive each call, so a SysEx split over
 * several pieces goes on where it stopped and is handed over at its end byte.
 */
#include "core/SysExAssembly.h"

void SysExAssembly::take(quor::Bytes piece, const std::function<void(quor::Bytes)>& complete)
{
    for (const auto byte : piece)
    {
        if (byte == quor::sysex::start)
        {
            bytes.assign(1, byte);
            inMessage = true;
        }
        else if (!inMessage || byte >= 0xF8)
            continue;
        else if (byte == quor::sysex::end)
        {
            bytes.push_back(byte);
            inMessage = false;
            complete(quor::Bytes(bytes));
        }
        else if (byte >= 0x80 || bytes.size() >= maxBytes)
            inMessage = false;
        else
            bytes.push_back(byte);
    }
}

#include "firmware/TransferLoop.h"

#include <algorithm>

namespace quor
{

static_assert(static_cast<std::uint8_t>(MessageRead::noMessageStart) == transfer::noMessageStart);
static_assert(static_cast<std::uint8_t>(MessageRead::unterminated) == transfer::unterminatedMessage);

namespace
{
double fractionOf(std::uint64_t position, std::uint64_t length)
{
    if (length == 0)
        return 0.0;
    return std::min(1.0, static_cast<double>(position) / static_cast<double>(length));
}
} // namespace

std::uint8_t runTransfer(ByteSource& file, TransferLink& link)
{
    const auto length = file.length();
    MessageReader reader(file);
    std::uint8_t result = transfer::completed;

    // A synth acknowledges only what it has received, so it can never have
    // acknowledged more messages than were sent. If it has, a repeated or
    // stray acknowledgement has passed for a message's own and the synth may
    // be behind what was sent. Acknowledgements from before the transfer do
    // not count.
    const auto acksBefore = link.acksReceived();
    std::uint64_t messagesAwaitingAck = 0;
    const auto tooManyAcks = [&] { return link.acksReceived() - acksBefore > messagesAwaitingAck; };
    int triesForLastAck = 0;

    for (;;)
    {
        if (const auto read = reader.next(); read != MessageRead::message)
            return static_cast<std::uint8_t>(read);

        const auto position = file.position();
        link.progress(fractionOf(position, length), std::to_string(position / 1024) + " kBytes");

        if (reader.isEndMessage())
        {
            // If a stray acknowledgement passed for the last data message's,
            // its own is still owed: give it the rest of the time the synth
            // has for any acknowledgement before the synth is told to take
            // the firmware.
            const int quietTries =
                std::max(transfer::ackWaitTries - triesForLastAck, transfer::quietWaitTriesAtLeast);
            for (int tries = 0; tries < quietTries; ++tries)
            {
                if (link.shouldExit())
                    return result;
                link.waitForAck(transfer::ackWaitMilliseconds);
                if (tooManyAcks())
                    return transfer::unexpectedAcknowledgement;
            }
            // The synth does not acknowledge the end message.
            if (!link.send(reader.message()))
                return transfer::endMessageNotSent;
            return result;
        }

        link.clearAck();
        ++messagesAwaitingAck;
        // A message the port could not take whole will never be acknowledged:
        // fail now rather than after the whole wait.
        if (!link.send(reader.message()))
            return transfer::noAcknowledgement;

        for (int timeouts = 0;;)
        {
            if (link.shouldExit())
                return link.ackStatus();
            if (link.waitForAck(transfer::ackWaitMilliseconds))
            {
                result = link.ackStatus();
                if (result != transfer::completed)
                    return result;
                if (tooManyAcks())
                    return transfer::unexpectedAcknowledgement;
                triesForLastAck = timeouts + 1;
                break;
            }
            if (++timeouts == transfer::ackWaitTries)
                return transfer::noAcknowledgement;
        }

        if (link.shouldExit())
            return result;
    }
}

std::uint8_t runTransfer(const std::string& utf8Path, TransferLink& link)
{
    const auto source = openFileByteSource(utf8Path);
    if (!source)
        return transfer::cannotOpen;
    return runTransfer(*source, link);
}

} // namespace quor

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

    for (;;)
    {
        if (const auto read = reader.next(); read != MessageRead::message)
            return static_cast<std::uint8_t>(read);

        const auto position = file.position();
        link.progress(fractionOf(position, length), std::to_string(position / 1024) + " kBytes");

        if (reader.isEndMessage())
        {
            // The synth does not acknowledge the end message.
            link.send(reader.message());
            return result;
        }

        link.clearAck();
        link.send(reader.message());

        for (int timeouts = 0;;)
        {
            if (link.shouldExit())
                return link.ackStatus();
            if (link.waitForAck(transfer::ackWaitMilliseconds))
            {
                result = link.ackStatus();
                if (result != transfer::completed)
                    return result;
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

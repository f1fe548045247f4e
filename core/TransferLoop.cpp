#include "core/TransferLoop.h"

#include <algorithm>
#include <chrono>

namespace quor
{

static_assert(static_cast<std::uint8_t>(MessageRead::noMessageStart) == transfer::noMessageStart);
static_assert(static_cast<std::uint8_t>(MessageRead::unterminated) == transfer::unterminatedMessage);

double TransferLink::millisecondsNow() const
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

namespace transfer
{
double quietWaitMilliseconds(double slowestAckMs, double lastAckMs)
{
    // If a stray acknowledgement passed for the last data message's, its own
    // is still owed within that message's allowance.
    const double allowanceLeft = ackAllowanceMilliseconds - lastAckMs;
    const double wanted = std::max(quietWaitAtLeastMs, quietWaitSlowestAckFactor * slowestAckMs);
    return std::max(quietWaitFloorMs, std::min(wanted, allowanceLeft));
}
} // namespace transfer

namespace
{
double fractionOf(std::uint64_t position, std::uint64_t length)
{
    if (length == 0)
        return 0.0;
    return std::min(1.0, static_cast<double>(position) / static_cast<double>(length));
}
} // namespace

std::uint8_t runTransfer(ByteSource& file, TransferLink& link, const std::optional<FileFingerprint>& expected)
{
    // The file checked at load may have been replaced since: compare it whole
    // before the synth is told an update begins. A stop asked for meanwhile
    // ends it before anything is sent.
    if (expected)
    {
        const auto fingerprint = fingerprintOf(file, [&] { return link.shouldExit(); });
        if (link.shouldExit())
            return transfer::completed;
        if (fingerprint != expected || !file.seek(0))
            return transfer::fileChanged;
    }

    const auto length = file.length();
    MessageReader reader(file);
    Sha256 sent;
    std::uint8_t result = transfer::completed;

    // A synth acknowledges only what it has received, so it can never have
    // acknowledged more messages than were sent. If it has, a repeated or
    // stray acknowledgement has passed for a message's own and the synth may
    // be behind what was sent. Acknowledgements from before the transfer do
    // not count.
    const auto acksBefore = link.acksReceived();
    std::uint64_t messagesAwaitingAck = 0;
    const auto tooManyAcks = [&] { return link.acksReceived() - acksBefore > messagesAwaitingAck; };
    double slowestAckMs = 0.0;
    double lastAckMs = 0.0;

    for (;;)
    {
        if (const auto read = reader.next(); read != MessageRead::message)
            // A checked file always splits into messages up to its end message.
            return expected ? transfer::fileChanged : static_cast<std::uint8_t>(read);
        if (expected)
            sent.update(reader.message());

        const auto position = file.position();
        link.progress(fractionOf(position, length), std::to_string(position / 1024) + " kBytes");

        if (reader.isEndMessage())
        {
            // One deadline for the whole wait, in short waits so that a stop
            // is noticed at once.
            const double deadline =
                link.millisecondsNow() + transfer::quietWaitMilliseconds(slowestAckMs, lastAckMs);
            while (link.millisecondsNow() < deadline)
            {
                if (link.shouldExit())
                    return result;
                link.waitForAck(transfer::ackWaitMilliseconds);
                if (tooManyAcks())
                    return transfer::unexpectedAcknowledgement;
            }
            if (expected && (position != expected->size || sent.finish() != expected->digest))
                return transfer::fileChanged;
            if (!link.claimEndMessage())
                return result;
            // The synth does not acknowledge the end message, so completed
            // can only mean that it left for the device.
            if (!link.send(reader.message()))
                return transfer::endMessageNotSent;
            if (!link.deliverSent())
                return transfer::endMessageNotDelivered;
            return result;
        }

        if (link.shouldExit())
            return result;
        link.clearAck();
        ++messagesAwaitingAck;
        const double sentAt = link.millisecondsNow();
        // A message the port could not take whole will never be acknowledged:
        // fail now rather than after the whole wait.
        if (!link.send(reader.message()))
            return transfer::noAcknowledgement;

        const double giveUpAt = link.millisecondsNow() + transfer::ackAllowanceMilliseconds;
        for (;;)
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
                lastAckMs = link.millisecondsNow() - sentAt;
                slowestAckMs = std::max(slowestAckMs, lastAckMs);
                break;
            }
            if (link.millisecondsNow() >= giveUpAt)
                return transfer::noAcknowledgement;
        }

        if (link.shouldExit())
            return result;
    }
}

std::uint8_t runTransfer(const std::string& utf8Path, TransferLink& link,
                         const std::optional<FileFingerprint>& expected)
{
    const auto source = openFileByteSource(utf8Path);
    if (!source)
        return transfer::cannotOpen;
    return runTransfer(*source, link, expected);
}

} // namespace quor

// The transfer loop over any file, against a synth whose answers come from the
// input. Nothing ever waits: each wait for an acknowledgement is answered at
// once from the script.
//
// Input: byte 0 is the script length L, bytes 1..L the script, the rest the
// file. Script byte 0 is the acknowledgement status left from before the
// transfer; each later byte answers one wait:
//   00..1F  acknowledged, status 0
//   20..3F  acknowledged, status 0, and the user cancels at that moment
//   40..7F  acknowledged with the status in the next script byte
//   80..FE  silent for this wait and ((b & 7F) * 8) more; 0xFE outlasts the time-out
//   FF      silent, and the user cancels
// Once the script runs out, every wait for a sent message is acknowledged with
// status 0; waits with every sent message acknowledged (the quiet wait before
// the end message) stay silent then, and an acknowledgement the script gives
// there is one nothing asked for.

#include "core/TransferLoop.h"
#include "fuzz/FileRules.h"
#include "fuzz/Invariant.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

using namespace quor;

namespace
{
void check(bool condition, const char* what)
{
    quor::fuzz::checkInvariant("transfer", condition, what);
}

class ScriptedSynth final : public TransferLink
{
public:
    ScriptedSynth(Bytes fileToUse, Bytes scriptToUse) : file(fileToUse), script(scriptToUse)
    {
        if (!script.empty())
            status = script[next++];
        statusesGiven.insert(status);
    }

    bool shouldExit() const override
    {
        check(!endSent, "nothing after the end message");
        return exitRequested;
    }

    bool send(Bytes message) override
    {
        check(!endSent, "nothing after the end message");
        check(!exitRequested, "nothing sent once a stop was asked for");
        check(message.size() >= 2 && message.size() <= updatefile::maxMessageSize, "message size");
        check(message.front() == 0xF0 && message.back() == 0xF7, "message framing");
        for (std::size_t i = 1; i + 1 < message.size(); ++i)
            check(message[i] != 0xF7, "one message per send");
        check(sentBytes + message.size() <= file.size() &&
                  std::equal(message.begin(), message.end(), file.begin() + static_cast<long>(sentBytes)),
              "the file's next bytes, in order");
        sentBytes += message.size();
        ++messagesSent;

        endSent = fuzz::isEndMessage(message);
        check(endSent || cleared, "acknowledgement cleared before a message that awaits one");
        check(!awaiting, "a message only once the one before is acknowledged");
        if (endSent)
            check(acks == messagesAwaitingAck,
                  "the end message only when each acknowledgement had its message");
        else
            ++messagesAwaitingAck;
        cleared = false;
        awaiting = !endSent;
        waitsForThisMessage = 0;
        quietWaits = 0;
        return true;
    }

    bool deliverSent() override
    {
        check(endSent && !delivered, "delivered once, after the end message");
        delivered = true;
        return drains;
    }

    void clearAck() override
    {
        check(!endSent, "nothing after the end message");
        cleared = true;
    }

    bool waitForAck(int milliseconds) override
    {
        check(!endSent, "no wait after the end message");
        clockMs += milliseconds; // every wait takes its whole time
        check(milliseconds == transfer::ackWaitMilliseconds, "wait time");
        if (awaiting)
            check(++waitsForThisMessage <= transfer::ackWaitTries, "gives up after the last try");
        else
            check(++quietWaits <= transfer::ackWaitTries, "the quiet wait ends");
        if (silentWaits > 0)
        {
            --silentWaits;
            return false;
        }
        if (next >= script.size())
            return awaiting && acknowledge(0x00);
        const auto b = script[next++];
        if (b < 0x40)
        {
            exitRequested = exitRequested || b >= 0x20;
            return acknowledge(0x00);
        }
        if (b < 0x80)
            return acknowledge(next < script.size() ? script[next++] : 0x00);
        exitRequested = exitRequested || b == 0xFF;
        silentWaits = b == 0xFF ? 0 : static_cast<std::size_t>(b & 0x7F) * 8;
        return false;
    }

    std::uint8_t ackStatus() const override { return status; }
    std::uint64_t acksReceived() const override { return acks; }
    double millisecondsNow() const override { return clockMs; }

    void progress(double fraction, const std::string&) override
    {
        check(!endSent, "nothing after the end message");
        check(fraction >= 0.0 && fraction <= 1.0, "progress in range");
    }

    Bytes file;
    Bytes script;
    std::size_t next = 0;
    std::uint8_t status = 0x00;
    std::set<std::uint8_t> statusesGiven;
    bool exitRequested = false;
    bool endSent = false;
    bool drains = true;
    bool delivered = false;
    bool cleared = false;
    bool awaiting = false;
    std::size_t silentWaits = 0;
    int waitsForThisMessage = 0;
    int quietWaits = 0;
    std::uint64_t acks = 0;
    std::uint64_t messagesAwaitingAck = 0;
    std::size_t sentBytes = 0;
    std::size_t messagesSent = 0;
    double clockMs = 0.0;

private:
    bool acknowledge(std::uint8_t value)
    {
        status = value;
        statusesGiven.insert(value);
        ++acks;
        awaiting = false;
        return true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t scriptLength = std::min<std::size_t>(data[0], size - 1);
    const std::vector<std::uint8_t> script(data + 1, data + 1 + scriptLength);
    const std::vector<std::uint8_t> fileBytes(data + 1 + scriptLength, data + size);
    const Bytes file(fileBytes.data(), fileBytes.size());

    MemoryByteSource source(file);
    ScriptedSynth synth(file, Bytes(script.data(), script.size()));
    const auto result = runTransfer(source, synth);

    const bool defined = result == transfer::completed || result == transfer::noMessageStart ||
                         result == transfer::unterminatedMessage || result == transfer::noAcknowledgement ||
                         result == transfer::unexpectedAcknowledgement;
    check(defined || synth.statusesGiven.count(result) != 0, "result is a defined code or a status");
    if (synth.endSent)
        check(result == transfer::completed && synth.delivered, "an end message completes once delivered");
    if (result == transfer::unexpectedAcknowledgement && !synth.statusesGiven.count(result))
        check(synth.acks > synth.messagesAwaitingAck, "more acknowledgements than messages, when said so");
    if (!synth.exitRequested && result == transfer::completed)
        check(synth.endSent, "completes only with the end message");
    if (!synth.exitRequested && !synth.statusesGiven.count(result))
    {
        // Without a cancel or a status to explain it, the result says where the file broke off.
        const auto at = synth.sentBytes;
        const bool startsThere = at < file.size() && file[at] == 0xF0;
        if (result == transfer::noMessageStart)
            check(!startsThere, "no message start where one was due");
        if (result == transfer::unterminatedMessage)
            check(startsThere && !fuzz::messageLengthAt(file, at),
                  "an unterminated message where one was due");
        if (result == transfer::noAcknowledgement)
            check(synth.waitsForThisMessage == transfer::ackWaitTries, "times out after the last try");
    }

    // A file the check accepts goes out whole to a synth that acknowledges
    // everything, and only as it was checked: with another file's fingerprint
    // not a byte goes.
    if (const auto checked = checkUpdateFile(file); checked.outcome == UpdateFileCheck::accepted)
    {
        MemoryByteSource again(file);
        ScriptedSynth willing(file, {});
        check(runTransfer(again, willing, checked.fingerprint) == transfer::completed && willing.endSent &&
                  willing.sentBytes == file.size(),
              "an accepted file is sent whole");

        auto other = checked.fingerprint;
        other.digest[0] ^= 0x01;
        MemoryByteSource changed(file);
        ScriptedSynth untouched(file, {});
        check(runTransfer(changed, untouched, other) == transfer::fileChanged && untouched.messagesSent == 0,
              "a file that is not the one checked is not sent");

        // A stop asked for before the first byte: not even the start message goes.
        MemoryByteSource stopped(file);
        ScriptedSynth stopping(file, {});
        stopping.exitRequested = true;
        runTransfer(stopped, stopping, checked.fingerprint);
        check(stopping.messagesSent == 0, "nothing sent after a stop before the first byte");

        // An end message the device never took in is no completed update.
        MemoryByteSource undelivered(file);
        ScriptedSynth stalled(file, {});
        stalled.drains = false;
        check(runTransfer(undelivered, stalled, checked.fingerprint) == transfer::endMessageNotDelivered &&
                  stalled.endSent,
              "an undelivered end message is its own error");
    }
    return 0;
}

#include "core/TransferLoop.h"

#include "support/FirmwareFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace quor;
using namespace quor::fixtures;

namespace
{

// How the synth answers one message: with this status, during the
// afterWaits-th wait for it (0: at once, while the message is being sent),
// in that many copies arriving together, and if twice, once more right after
// the first answer was taken; a late copy comes while the next message is
// being sent.
struct Reply
{
    std::uint8_t status = 0x00;
    int afterWaits = 0;
    bool twice = false;
    int copies = 1;
    bool lateCopy = false;
};

// A scripted synth behind an auto-reset event, as the GUI's acknowledgement handler
// signals it. Waits never block.
class ScriptedLink : public TransferLink
{
public:
    // Answers to the messages sent, by index; nullopt: no answer. Messages
    // past the end of the list are acknowledged with 0 at once.
    std::vector<std::optional<Reply>> replies;
    std::optional<int> exitAfterWaits;      // shouldExit() turns true once this many waits were made
    std::optional<int> exitAfterAcks;       // ... or once this many acknowledgements were taken
    std::optional<int> exitAfterQuietWaits; // ... or once this many waits with nothing awaited
    std::optional<int> strayAckAtQuietWait; // an acknowledgement nothing asked for
    std::optional<std::size_t> refuseSend;  // the port refuses the message at this index
    bool stopAsked = false;                 // shouldExit() is true from now on
    bool delivers = true;                   // what deliverSent() says

    bool signalled = false;
    std::uint8_t status = 0x00;
    std::uint64_t acksArrived = 0;

    double clockMs = 1000.0;                    // simulated: every wait takes its whole time
    std::optional<double> waitLastsMs;          // ... or this long, as a coarse system timer makes it
    std::function<void(std::size_t)> afterSend; // with the index of the message just sent

    std::vector<ByteVector> sent;
    std::vector<ByteVector> refused;
    std::vector<int> waitMilliseconds; // waits for a sent message's acknowledgement
    int quietWaits = 0;                // waits with every sent message acknowledged
    std::vector<double> fractions;
    std::vector<std::string> texts;
    std::vector<std::string> calls;

    bool shouldExit() const override
    {
        return stopAsked ||
               (exitAfterWaits && static_cast<int>(waitMilliseconds.size()) >= *exitAfterWaits) ||
               (exitAfterAcks && acksTaken >= *exitAfterAcks) ||
               (exitAfterQuietWaits && quietWaits >= *exitAfterQuietWaits);
    }

    bool send(Bytes message) override
    {
        calls.push_back("send");
        const auto index = sent.size();
        if (refuseSend == index)
        {
            refused.emplace_back(message.begin(), message.end());
            return false;
        }
        sent.emplace_back(message.begin(), message.end());
        pending = index < replies.size() ? replies[index] : Reply{};
        waitsForPending = 0;
        awaiting = true;
        if (copyOnNextSend)
        {
            copyOnNextSend = false;
            ++acksArrived;
            signalled = true;
        }
        if (pending && pending->afterWaits == 0)
            deliver();
        if (afterSend)
            afterSend(index);
        return true;
    }

    bool deliverSent() override
    {
        calls.push_back("deliver");
        return delivers;
    }

    void clearAck() override
    {
        calls.push_back("clear");
        signalled = false;
    }

    bool waitForAck(int milliseconds) override
    {
        EXPECT_EQ(milliseconds, 4);
        clockMs += waitLastsMs.value_or(milliseconds);
        if (awaiting)
        {
            calls.push_back("wait");
            waitMilliseconds.push_back(milliseconds);
        }
        else if (++quietWaits == strayAckAtQuietWait)
        {
            ++acksArrived;
            signalled = true;
        }
        if (pending && ++waitsForPending == pending->afterWaits)
            deliver();
        if (!signalled)
            return false;
        signalled = false;
        awaiting = false;
        ++acksTaken;
        if (repeat)
        {
            repeat = false;
            ++acksArrived;
            signalled = true;
        }
        return true;
    }

    std::uint8_t ackStatus() const override { return status; }
    std::uint64_t acksReceived() const override { return acksArrived; }
    double millisecondsNow() const override { return clockMs; }

    void progress(double fraction, const std::string& text) override
    {
        calls.push_back("progress");
        fractions.push_back(fraction);
        texts.push_back(text);
    }

    ByteVector sentBytes() const
    {
        ByteVector all;
        for (const auto& message : sent)
            all.insert(all.end(), message.begin(), message.end());
        return all;
    }

private:
    void deliver()
    {
        status = pending->status;
        acksArrived += static_cast<std::uint64_t>(pending->copies);
        signalled = true;
        repeat = pending->twice;
        copyOnNextSend = pending->lateCopy;
        pending.reset();
    }

    std::optional<Reply> pending;
    int waitsForPending = 0;
    int acksTaken = 0;
    bool repeat = false;
    bool copyOnNextSend = false;
    bool awaiting = false;
};

ByteVector prefix(const ByteVector& file, std::size_t size)
{
    return ByteVector(file.begin(), file.begin() + size);
}

TEST(TransferLoop, SendsEveryMessageExactlyAsInTheFile)
{
    // Bodies with 0xF0 and bytes above 0x7F inside, the longest body, and
    // messages too short to carry a command.
    const auto file = joinMessages({startMessage(),
                                    rawDataMessage(8191),
                                    rawDataMessage(300, 0x17, 7),
                                    {0xF0, 0xF7},
                                    {0xF0, 0x3E, 0x22, 0x16, 0xF7},
                                    endMessage()});
    MemoryByteSource source(file);
    ScriptedLink synth;

    EXPECT_EQ(runTransfer(source, synth), transfer::completed);
    ASSERT_EQ(synth.sent.size(), 6u);
    EXPECT_EQ(synth.sent[1].size(), updatefile::maxMessageSize);
    EXPECT_EQ(synth.sentBytes(), file);
    EXPECT_EQ(synth.waitMilliseconds.size(), 5u); // none for the end message
}

// The order matters: an acknowledgement arriving while the message is still
// being sent must count, one signalled before it must not.
TEST(TransferLoop, ClearsTheAcknowledgementBeforeEachSendButTheLast)
{
    const auto file = joinMessages({startMessage(), endMessage()});
    MemoryByteSource source(file);
    ScriptedLink synth;

    EXPECT_EQ(runTransfer(source, synth), transfer::completed);
    EXPECT_EQ(synth.calls,
              (std::vector<std::string>{"progress", "clear", "send", "wait", "progress", "send", "deliver"}));
}

TEST(TransferLoop, StopsAtTheFirstEndMessageWithoutReadingOn)
{
    const struct
    {
        const char* name;
        ByteVector end;
    } ends[] = {{"standard", endMessage()},
                {"other device", endMessage(0x05)},
                {"four-byte body", {0xF0, 0x3E, 0x22, 0x11, 0x16, 0xF7}}};
    for (const auto& e : ends)
    {
        SCOPED_TRACE(e.name);
        const auto sendable = joinMessages({startMessage(), dataMessage(50), e.end});
        const auto file = joinMessages({sendable, {0x00, 0xF0, 0xF0}, dataMessage(50), endMessage()});
        MemoryByteSource source(file);
        ScriptedLink synth;

        EXPECT_EQ(runTransfer(source, synth), transfer::completed);
        EXPECT_EQ(synth.sentBytes(), sendable);
        EXPECT_EQ(source.position(), sendable.size());
        EXPECT_EQ(synth.waitMilliseconds.size(), 2u);
    }
}

TEST(TransferLoop, StopsAtABrokenMessageWithoutSendingIt)
{
    const auto start = startMessage();
    const auto data = dataMessage(50);
    const struct
    {
        const char* name;
        ByteVector file;
        std::uint8_t result;
        std::size_t bytesSent;
    } cases[] = {
        {"empty file", {}, transfer::noMessageStart, 0},
        {"no F0 at the start", joinMessages({{0x00}, start, endMessage()}), transfer::noMessageStart, 0},
        {"no end message", joinMessages({start, data, data}), transfer::noMessageStart, 16 + 2 * 52},
        {"stray byte", joinMessages({start, data, {0x00}, data, endMessage()}), transfer::noMessageStart,
         16 + 52},
        {"8192-byte body", joinMessages({start, dataMessage(8192), endMessage()}),
         transfer::unterminatedMessage, 16},
        {"file ends inside a body", joinMessages({start, prefix(data, 30)}), transfer::unterminatedMessage,
         16},
        {"file ends inside the end message", joinMessages({start, prefix(endMessage(), 8)}),
         transfer::unterminatedMessage, 16},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryByteSource source(c.file);
        ScriptedLink synth;

        EXPECT_EQ(runTransfer(source, synth), c.result);
        EXPECT_EQ(synth.sentBytes(), prefix(c.file, c.bytesSent));
        // Every message sent was acknowledged before the loop read on.
        EXPECT_EQ(synth.waitMilliseconds.size(), synth.sent.size());
    }
}

TEST(TransferLoop, GivesUpAfterAThousandEmptyWaits)
{
    const auto file = joinMessages({startMessage(), dataMessage(50), endMessage()});

    MemoryByteSource silentSource(file);
    ScriptedLink silent;
    silent.replies = {std::nullopt};
    EXPECT_EQ(runTransfer(silentSource, silent), transfer::noAcknowledgement);
    EXPECT_EQ(silent.sent.size(), 1u);
    EXPECT_EQ(silent.waitMilliseconds, std::vector<int>(1000, 4));

    // An answer in the last of the thousand waits still counts.
    MemoryByteSource lateSource(file);
    ScriptedLink late;
    late.replies = {Reply{0x00, 1000}, Reply{0x00, 999}};
    EXPECT_EQ(runTransfer(lateSource, late), transfer::completed);
    EXPECT_EQ(late.sentBytes(), file);
}

TEST(TransferLoop, GivesUpAfterFourSecondsHoweverLongEachWaitLasts)
{
    // Windows' default timer tick makes a 4 ms wait last 15.6 ms; a loaded
    // machine makes it longer still. The synth gets 4 s, not a count of waits.
    const auto file = joinMessages({startMessage(), dataMessage(50), endMessage()});
    struct Case
    {
        double waitLastsMs;
        std::size_t waits;
    };
    for (const auto& c : {Case{15.625, 256}, Case{25.0, 160}, Case{1.0, 4000}})
    {
        SCOPED_TRACE(c.waitLastsMs);
        MemoryByteSource source(file);
        ScriptedLink silent;
        silent.replies = {std::nullopt};
        silent.waitLastsMs = c.waitLastsMs;
        const double startedMs = silent.clockMs;
        EXPECT_EQ(runTransfer(source, silent), transfer::noAcknowledgement);
        EXPECT_EQ(silent.waitMilliseconds.size(), c.waits);
        EXPECT_GE(silent.clockMs - startedMs, 4000.0);
        EXPECT_LT(silent.clockMs - startedMs, 4000.0 + c.waitLastsMs);
    }
}

TEST(TransferLoop, StopsOnANonZeroAcknowledgement)
{
    const auto file = joinMessages({startMessage(), dataMessage(50), dataMessage(50), endMessage()});
    for (const std::uint8_t status : {0x01, 0x03, 0x7F})
    {
        SCOPED_TRACE(static_cast<int>(status));
        MemoryByteSource source(file);
        ScriptedLink synth;
        synth.replies = {Reply{}, Reply{status, 3}};

        EXPECT_EQ(runTransfer(source, synth), status);
        EXPECT_EQ(synth.sent.size(), 2u);
        EXPECT_EQ(synth.waitMilliseconds.size(), 4u);
    }
}

// A late or repeated acknowledgement of an earlier message must not let the
// transfer run on past a message the synth never took.
TEST(TransferLoop, StaleAcknowledgementsDoNotCount)
{
    const auto file = joinMessages({startMessage(), dataMessage(50), endMessage()});

    MemoryByteSource leftOverSource(file);
    ScriptedLink leftOver;
    leftOver.signalled = true; // from before the transfer began
    leftOver.replies = {std::nullopt};
    EXPECT_EQ(runTransfer(leftOverSource, leftOver), transfer::noAcknowledgement);
    EXPECT_EQ(leftOver.sent.size(), 1u);
}

// Acknowledgements carry no sequence number: one more than the messages sent
// means a copy passed for some message's own, and the synth may not have all
// that was sent. The end message must then never go.
TEST(TransferLoop, StopsWhenTheSynthAcknowledgesMoreThanWasSent)
{
    const auto file = joinMessages({startMessage(), dataMessage(50), endMessage()});
    const struct
    {
        const char* name;
        std::vector<std::optional<Reply>> replies;
        std::optional<int> strayAckAtQuietWait;
        std::size_t messagesSent;
    } cases[] = {
        {"two at once for the data message", {Reply{}, Reply{0x00, 1, false, 2}}, std::nullopt, 2},
        {"a copy right behind the first", {Reply{0x00, 1, true}}, std::nullopt, 1},
        // The copy passes for the data message's acknowledgement; the real
        // one gives it away before the end message.
        {"a late copy, taken for the next message's",
         {Reply{0x00, 0, false, 1, true}, Reply{0x00, 5}},
         std::nullopt,
         2},
        // The real one is late: it must still be waited for.
        {"a late copy, the real one after 40 waits",
         {Reply{0x00, 0, false, 1, true}, Reply{0x23, 40}},
         std::nullopt,
         2},
        {"a late copy, the real one at the end of the quiet wait",
         {Reply{0x00, 0, false, 1, true}, Reply{0x00, 63}},
         std::nullopt,
         2},
        {"one more in the last quiet wait", {}, 63, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryByteSource source(file);
        ScriptedLink synth;
        synth.replies = c.replies;
        synth.strayAckAtQuietWait = c.strayAckAtQuietWait;

        EXPECT_EQ(runTransfer(source, synth), transfer::unexpectedAcknowledgement);
        EXPECT_EQ(synth.sent.size(), c.messagesSent);
    }

    // Acknowledgements counted before the transfer began are not its own.
    MemoryByteSource source(file);
    ScriptedLink synth;
    synth.acksArrived = 7;
    synth.signalled = true;
    EXPECT_EQ(runTransfer(source, synth), transfer::completed);
    EXPECT_EQ(synth.sentBytes(), file);
}

TEST(TransferLoop, SizesTheQuietWaitFromTheAcknowledgementsSeen)
{
    const struct
    {
        double slowestMs, lastMs, expectedMs;
    } cases[] = {
        {2, 2, 250},       // a prompt synth: the least wait
        {100, 3, 400},     // four times the slowest
        {2400, 12, 3988},  // never past the last message's allowance
        {4000, 4000, 100}, // the last took its whole allowance: still a short wait
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(transfer::quietWaitMilliseconds(c.slowestMs, c.lastMs), c.expectedMs);
}

// The wait before the end message lasts four times the slowest
// acknowledgement, at least 250 ms, within the last message's allowance, at
// least 100 ms; a cancel cuts it short. Each simulated wait takes 4 ms.
TEST(TransferLoop, WaitsForTheLinkToBeQuietBeforeTheEndMessage)
{
    const auto file = joinMessages({startMessage(), dataMessage(50), endMessage()});
    const struct
    {
        const char* name;
        std::vector<std::optional<Reply>> replies;
        std::optional<int> exitAfterQuietWaits;
        int quietWaits;
        std::size_t messagesSent;
    } cases[] = {
        {"prompt acknowledgements", {}, std::nullopt, 63, 3},
        {"the last took 60 waits", {Reply{}, Reply{0x00, 60}}, std::nullopt, 240, 3},
        {"only the first was slow", {Reply{0x00, 600}, Reply{0x00, 3}}, std::nullopt, 997, 3},
        {"the last took all 1000", {Reply{}, Reply{0x00, 1000}}, std::nullopt, 25, 3},
        {"cancelled while waiting", {}, 10, 10, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryByteSource source(file);
        ScriptedLink synth;
        synth.replies = c.replies;
        synth.exitAfterQuietWaits = c.exitAfterQuietWaits;

        EXPECT_EQ(runTransfer(source, synth), transfer::completed);
        EXPECT_EQ(synth.quietWaits, c.quietWaits);
        EXPECT_EQ(synth.sent.size(), c.messagesSent);
    }
}

// An end message the port would not take has not told the synth to take the
// firmware: that is no completed update.
TEST(TransferLoop, AnEndMessageThePortRefusesFailsTheTransfer)
{
    const auto file = joinMessages({startMessage(), dataMessage(50), endMessage()});
    MemoryByteSource source(file);
    ScriptedLink synth;
    synth.refuseSend = 2;

    EXPECT_EQ(runTransfer(source, synth), transfer::endMessageNotSent);
    EXPECT_EQ(synth.sent.size(), 2u);
    EXPECT_EQ(synth.refused, std::vector<ByteVector>{endMessage()});
}

// Completed means the end message left for the device: one the port took but
// could not deliver (it stalled or went away while draining) is its own failure.
TEST(TransferLoop, AnEndMessageNotDeliveredIsNoCompletedUpdate)
{
    const auto file = joinMessages({startMessage(), dataMessage(50), endMessage()});
    for (const bool delivers : {true, false})
    {
        SCOPED_TRACE(delivers ? "delivered" : "not delivered");
        MemoryByteSource source(file);
        ScriptedLink synth;
        synth.delivers = delivers;
        EXPECT_EQ(runTransfer(source, synth),
                  delivers ? transfer::completed : transfer::endMessageNotDelivered);
        EXPECT_EQ(synth.sent.size(), 3u);
        ASSERT_FALSE(synth.calls.empty());
        EXPECT_EQ(synth.calls.back(), "deliver") << "drained after the end message, and only then";
        EXPECT_EQ(std::ranges::count(synth.calls, "deliver"), 1);
    }
}

TEST(TransferLoop, ADataMessageThePortRefusesFailsAtOnceAndKeepsTheEndMessageBack)
{
    const auto file = joinMessages({startMessage(), dataMessage(50), dataMessage(50), endMessage()});
    MemoryByteSource source(file);
    ScriptedLink synth;
    synth.refuseSend = 1;

    EXPECT_EQ(runTransfer(source, synth), transfer::noAcknowledgement);
    EXPECT_EQ(synth.sent, std::vector<ByteVector>{startMessage()});
    EXPECT_EQ(synth.refused, std::vector<ByteVector>{dataMessage(50)});
    // Not one wait for an acknowledgement that cannot come.
    EXPECT_EQ(synth.waitMilliseconds.size(), 1u);
}

TEST(TransferLoop, LeavesWhenAskedToExit)
{
    const auto file = joinMessages({startMessage(), dataMessage(50), endMessage()});
    const struct
    {
        const char* name;
        std::optional<int> exitAfterWaits;
        std::optional<int> exitAfterAcks;
        std::vector<std::optional<Reply>> replies;
        std::uint8_t storedStatus;
        std::size_t messagesSent;
        std::size_t waits;
        std::uint8_t result;
    } cases[] = {
        // While waiting: the result is the stored status, whatever it is.
        {"while waiting for the second message", 5, std::nullopt, {Reply{}, std::nullopt}, 0x00, 2, 5, 0x00},
        {"while waiting, status stored", 3, std::nullopt, {std::nullopt}, 0x21, 1, 3, 0x21},
        // Asked before the first message: not even the start message goes.
        {"before the first message", 0, std::nullopt, {std::nullopt}, 0x21, 0, 0, 0x00},
        // Between messages: the result so far, and nothing more is sent.
        {"after an acknowledgement", std::nullopt, 1, {}, 0x00, 1, 1, 0x00},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryByteSource source(file);
        ScriptedLink synth;
        synth.exitAfterWaits = c.exitAfterWaits;
        synth.exitAfterAcks = c.exitAfterAcks;
        synth.replies = c.replies;
        synth.status = c.storedStatus;

        EXPECT_EQ(runTransfer(source, synth), c.result);
        EXPECT_EQ(synth.sent.size(), c.messagesSent);
        EXPECT_EQ(synth.waitMilliseconds.size(), c.waits);
    }
}

TEST(TransferLoop, ReportsProgressAfterEachMessageIsRead)
{
    // Messages end at offsets 16, 1518, 3020 and 3029.
    const auto file = joinMessages({startMessage(), dataMessage(1500), dataMessage(1500), endMessage()});
    ASSERT_EQ(file.size(), 3029u);
    MemoryByteSource source(file);
    ScriptedLink synth;

    ASSERT_EQ(runTransfer(source, synth), transfer::completed);
    EXPECT_EQ(synth.texts, (std::vector<std::string>{"0 kBytes", "1 kBytes", "2 kBytes", "2 kBytes"}));
    ASSERT_EQ(synth.fractions.size(), 4u);
    EXPECT_DOUBLE_EQ(synth.fractions[0], 16.0 / 3029.0);
    EXPECT_DOUBLE_EQ(synth.fractions[1], 1518.0 / 3029.0);
    EXPECT_DOUBLE_EQ(synth.fractions[2], 3020.0 / 3029.0);
    EXPECT_DOUBLE_EQ(synth.fractions[3], 1.0);
}

// A stream that cannot tell its length (or tells a wrong one) still yields
// fractions in 0..1.
TEST(TransferLoop, KeepsProgressInRangeWhenTheLengthIsWrong)
{
    struct MisreportedLength final : ByteSource
    {
        MemoryByteSource inner;
        std::uint64_t reported;
        MisreportedLength(Bytes data, std::uint64_t reported) : inner(data), reported(reported) {}
        std::optional<std::uint8_t> readByte() override { return inner.readByte(); }
        std::uint64_t length() const override { return reported; }
        std::uint64_t position() const override { return inner.position(); }
        bool seek(std::uint64_t offset) override { return inner.seek(offset); }
    };
    const auto file = joinMessages({startMessage(), dataMessage(100), endMessage()});
    for (const std::uint64_t reported : {std::uint64_t{0}, std::uint64_t{20}})
    {
        MisreportedLength source(file, reported);
        ScriptedLink synth;
        ASSERT_EQ(runTransfer(source, synth), transfer::completed);
        for (const double fraction : synth.fractions)
        {
            EXPECT_GE(fraction, 0.0);
            EXPECT_LE(fraction, 1.0);
        }
    }
}

TEST(TransferLoop, OpensTheFileByPath)
{
    const auto contents = updateFile({1, 5}, 40, 4000); // spans several read buffers
    const TempFile file(contents);
    ScriptedLink synth;
    EXPECT_EQ(runTransfer(file.path(), synth), transfer::completed);
    EXPECT_EQ(synth.sentBytes(), contents);

    ScriptedLink untouched;
    const auto missing = std::filesystem::temp_directory_path() / "quor-no-such-dir" / "missing.syx";
    EXPECT_EQ(runTransfer(missing.string(), untouched), transfer::cannotOpen);
    EXPECT_TRUE(untouched.calls.empty());
}

// A stop asked for at the last moment, after the quiet wait, still keeps the
// end message back.
TEST(TransferLoop, ALastGateBeforeTheEndMessageKeepsItBack)
{
    struct RefusingGate : ScriptedLink
    {
        int claims = 0;
        bool claimEndMessage() override
        {
            ++claims;
            return false;
        }
    };
    const auto file = joinMessages({startMessage(), dataMessage(50), endMessage()});
    MemoryByteSource source(file);
    RefusingGate synth;

    EXPECT_EQ(runTransfer(source, synth), transfer::completed);
    EXPECT_EQ(synth.claims, 1);
    EXPECT_EQ(synth.sent.size(), 2u); // the end message never went
}

// A stop asked for while the file is compared with the checked one, before
// the first byte: the comparison is left and nothing at all is sent.
TEST(TransferLoop, AStopDuringTheCheckBeforeTheFirstByteSendsNothing)
{
    const auto checked = updateFile({1, 5}, 40, 1000);
    const auto fingerprint = fingerprintOf(Bytes(checked));
    struct StopWhileRead : ByteSource
    {
        MemoryByteSource inner;
        ScriptedLink& link;
        std::uint64_t stopAt;
        StopWhileRead(Bytes data, ScriptedLink& linkToUse, std::uint64_t at)
            : inner(data), link(linkToUse), stopAt(at)
        {
        }
        std::optional<std::uint8_t> readByte() override
        {
            if (inner.position() >= stopAt)
                link.stopAsked = true;
            return inner.readByte();
        }
        std::uint64_t length() const override { return inner.length(); }
        std::uint64_t position() const override { return inner.position(); }
        bool seek(std::uint64_t offset) override { return inner.seek(offset); }
    };
    ScriptedLink synth;
    StopWhileRead source(checked, synth, checked.size() / 2);

    runTransfer(source, synth, fingerprint);
    EXPECT_TRUE(synth.sent.empty()) << "the start message went after the stop";
    EXPECT_LT(source.position(), checked.size()) << "the whole file was read after the stop";
}

// What goes to the synth is the file as it was checked, byte for byte: any
// change since fails the transfer before the end message.
TEST(TransferLoop, SendsOnlyTheFileThatWasChecked)
{
    const auto checked = updateFile({1, 5}, 4, 100);
    const auto fingerprint = fingerprintOf(Bytes(checked));
    auto changedByte = checked;
    changedByte[200] ^= 0x01;
    const auto other = updateFile({1, 6}, 2, 100);
    const struct
    {
        const char* name;
        ByteVector file;
        std::size_t messagesSent;
    } beforeStart[] = {
        {"unchanged", checked, 6},
        {"replaced by another valid update", other, 0},
        {"truncated", prefix(checked, checked.size() - 9), 0},
        {"extended", joinMessages({checked, endMessage()}), 0},
        {"one byte changed", changedByte, 0},
    };
    for (const auto& c : beforeStart)
    {
        SCOPED_TRACE(c.name);
        MemoryByteSource source(c.file);
        ScriptedLink synth;
        const auto result = runTransfer(source, synth, fingerprint);
        EXPECT_EQ(result, c.messagesSent == 6 ? transfer::completed : transfer::fileChanged);
        EXPECT_EQ(synth.sent.size(), c.messagesSent);
    }

    // Changed while the transfer runs, after the second message went.
    const struct
    {
        const char* name;
        std::function<void(ByteVector&)> change;
    } during[] = {
        {"a byte of a later message", [](ByteVector& f) { f[f.size() - 30] ^= 0x01; }},
        {"an end message written over a data message",
         [](ByteVector& f)
         {
             const auto end = endMessage();
             std::copy(end.begin(), end.end(), f.begin() + 16 + 2 * 102);
         }},
        {"a later message cut short", [](ByteVector& f) { f[f.size() - 40] = 0xF7; }},
    };
    for (const auto& c : during)
    {
        SCOPED_TRACE(c.name);
        auto file = checked;
        MemoryByteSource source(file); // reads file in place
        ScriptedLink synth;
        synth.afterSend = [&](std::size_t index)
        {
            if (index == 1)
                c.change(file);
        };
        EXPECT_EQ(runTransfer(source, synth, fingerprint), transfer::fileChanged);
        ASSERT_FALSE(synth.sent.empty());
        EXPECT_NE(synth.sent.back(), endMessage());
        EXPECT_LT(synth.sent.size(), 6u);
    }
}

} // namespace

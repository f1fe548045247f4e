/*
 * Drives sendInPieces against a fake output that keeps what it is given and can fail at a chosen
 * piece. For each piece the sender calls begin, then waitDone with the time allowed for that
 * length, and abandon when the wait fails. Bytes move from pending to received only once waitDone
 * succeeds, so received shows what really got out.
 */
#include "core/PieceSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

using namespace quor;
using namespace quor::pieces;
using namespace std::chrono_literals;

namespace
{

// Records what reaches the output; refuses or never finishes one piece on request.
class FakeOutput : public PieceOutput
{
public:
    std::optional<std::size_t> refusePiece;
    std::optional<std::size_t> stallPiece;

    std::vector<std::uint8_t> received;
    std::vector<std::size_t> pieceSizes;
    std::vector<std::chrono::milliseconds> timeouts;
    int abandoned = 0;
    bool inHand = false;

    bool begin(Bytes piece) override
    {
        EXPECT_FALSE(inHand) << "a piece was handed on before the output finished the last one";
        // The count of pieces taken so far is the zero-based index of this one, so 5 lets pieces 0
        // to 4 through. An unset optional equals no number, so nothing is refused then.
        if (refusePiece == pieceSizes.size())
            return false;
        pieceSizes.push_back(piece.size());
        inHand = true;
        pending.assign(piece.begin(), piece.end());
        return true;
    }

    bool waitDone(std::chrono::milliseconds timeout) override
    {
        timeouts.push_back(timeout);
        // begin has already counted this piece, hence the minus one. On a stall the piece stays in
        // hand, and its bytes stay out of received, until abandon is called.
        if (stallPiece == pieceSizes.size() - 1)
            return false;
        received.insert(received.end(), pending.begin(), pending.end());
        inHand = false;
        return true;
    }

    void abandon() override
    {
        ++abandoned;
        inHand = false;
    }

private:
    std::vector<std::uint8_t> pending;
};

// F0, data bytes counting up, F7; at least those two bytes.
std::vector<std::uint8_t> sysexOfSize(std::size_t size)
{
    std::vector<std::uint8_t> message(std::max<std::size_t>(size, 2));
    // Leaves the first and last byte to the framing. The remainder runs from 0 to 126, so no data
    // byte can pass for F0 or F7.
    for (std::size_t i = 1; i + 1 < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i % 0x7F);
    message[0] = sysex::start;
    message[message.size() - 1] = sysex::end;
    return message;
}

TEST(PieceSender, LongSysExGoesOutWholeInPiecesEachWithItsOwnAllowance)
{
    const PieceOptions options; // 256-byte pieces
    // The sizes lie around one full piece. 8193 bytes make 32 full pieces and a last one that
    // holds only the F7.
    for (const std::size_t size : {3u, 255u, 256u, 257u, 8193u})
    {
        SCOPED_TRACE(size);
        const auto message = sysexOfSize(size);
        FakeOutput output;
        ASSERT_TRUE(sendInPieces(output, message, options));

        EXPECT_EQ(output.received, message);
        // Division rounded up: 256 gives 511 / 256 = 1 and 257 gives 512 / 256 = 2.
        EXPECT_EQ(output.pieceSizes.size(), (size + 255) / 256);
        for (std::size_t i = 0; i < output.pieceSizes.size(); ++i)
        {
            EXPECT_LE(output.pieceSizes[i], 256u);
            EXPECT_EQ(output.timeouts[i], pieceTimeout(output.pieceSizes[i], options));
        }
        EXPECT_EQ(output.abandoned, 0);
    }
}

TEST(PieceSender, AllowanceIsTheStallTimeOutPlusTheCableTime)
{
    // MIDI sends ten bits per byte at 31250 baud, or 0.32 ms. 256 bytes take 81.92 ms, rounded up
    // to 82 and added to the 1500.
    const PieceOptions options{.pieceBytes = 256, .stallTimeout = 1500ms};
    EXPECT_EQ(pieceTimeout(0, options), 1500ms);
    EXPECT_EQ(pieceTimeout(1, options), 1501ms);    // rounded up: 0.32 ms
    EXPECT_EQ(pieceTimeout(256, options), 1582ms);  // 81.92 ms on the cable
    EXPECT_EQ(pieceTimeout(8193, options), 4122ms); // a whole 8193-byte SysEx at once: 2621.76 ms
    // A zero piece size would never move on: it counts as one byte.
    EXPECT_EQ(pieceLengthAt(0, 10, {.pieceBytes = 0}), 1u);
    EXPECT_EQ(pieceLengthAt(10, 10, options), 0u);
}

// A piece that is refused, or not finished in time, ends the send: nothing
// after it goes out, so the SysEx never gets its F7.
TEST(PieceSender, RefusedOrStalledPieceFailsTheSendAndStopsIt)
{
    struct Case
    {
        const char* name;
        std::optional<std::size_t> refuse;
        std::optional<std::size_t> stall;
        std::size_t piecesBegun;
        int abandoned;
    };
    // A refused piece was never begun, so it is neither counted nor abandoned. A stalled one was
    // begun, so it is counted and abandoned once; index 32 is the last of 33 pieces.
    const Case cases[] = {
        {"first piece refused", 0, {}, 0, 0},
        {"middle piece refused", 5, {}, 5, 0},
        {"first piece stalls", {}, 0, 1, 1},
        {"last piece stalls", {}, 32, 33, 1},
    };
    const auto message = sysexOfSize(8193);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeOutput output;
        output.refusePiece = c.refuse;
        output.stallPiece = c.stall;
        EXPECT_FALSE(sendInPieces(output, message, {}));
        EXPECT_EQ(output.pieceSizes.size(), c.piecesBegun);
        EXPECT_EQ(output.abandoned, c.abandoned);
        EXPECT_LT(output.received.size(), message.size());
        // Only the closing byte of the message is F7, so finding it last would mean that a broken
        // send looked complete to the receiver.
        EXPECT_TRUE(output.received.empty() || output.received.back() != sysex::end);
    }
}

TEST(PieceSender, EmptyMessageIsNotSent)
{
    FakeOutput output;
    // With no bytes there is no piece to begin, and the result is false rather than an empty
    // success.
    EXPECT_FALSE(sendInPieces(output, {}, {}));
    EXPECT_TRUE(output.pieceSizes.empty());
}

} // namespace

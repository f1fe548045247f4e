/*
 * Feeds byte streams to MidiStreamFramer and compares the messages it hands out. frame keeps one
 * framer for all its pieces, so a message split between pieces has to be carried from one feed to
 * the next. The cases cover piece sizes, the mixtures a MIDI stream can hold and the SysEx length
 * limit.
 */
#include "MidiStream.h"
#include "HexText.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quor;
using namespace quor::sim;

namespace
{
using Messages = std::vector<ByteVector>;

Messages frame(const std::vector<ByteVector>& pieces)
{
    MidiStreamFramer framer;
    Messages out;
    for (const auto& piece : pieces)
        framer.feed(piece, [&](Bytes m) { out.emplace_back(m.begin(), m.end()); });
    return out;
}

ByteVector sysexOf(std::size_t size)
{
    ByteVector message(size, 0x11);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}
} // namespace

TEST(MidiStream, JoinsSysExFromPiecesOfAnySize)
{
    const auto big = sysexOf(8193);
    // In pieces of 4096 the third begins at byte 8192, so the first message's F7 and the second's
    // F0 arrive together.
    for (const std::size_t piece : {1u, 7u, 4096u, 8193u})
    {
        std::vector<ByteVector> pieces;
        ByteVector stream = big;
        stream.insert(stream.end(), big.begin(), big.end());
        for (std::size_t i = 0; i < stream.size(); i += piece)
            pieces.emplace_back(stream.begin() + static_cast<long>(i),
                                stream.begin() + static_cast<long>(std::min(stream.size(), i + piece)));
        EXPECT_EQ(frame(pieces), (Messages{big, big})) << "pieces of " << piece;
    }
}

TEST(MidiStream, FramesWhatAStreamCanHold)
{
    struct Case
    {
        const char* what;
        ByteVector stream;
        Messages expected;
    };
    // A real-time byte comes out ahead of the SysEx it interrupts. After F6 the data 41 00 has no
    // status to run on and is dropped.
    const std::vector<Case> cases = {
        {"real time inside a SysEx", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, {{0xF8}, {0xF0, 0x01, 0x02, 0xF7}}},
        {"a status cuts a SysEx short", {0xF0, 0x01, 0x90, 0x40, 0x7F}, {{0x90, 0x40, 0x7F}}},
        {"running status", {0x90, 0x40, 0x7F, 0x41, 0x00}, {{0x90, 0x40, 0x7F}, {0x90, 0x41, 0x00}}},
        {"two-byte messages", {0xC0, 0x05, 0xF1, 0x10}, {{0xC0, 0x05}, {0xF1, 0x10}}},
        {"data with no status, stray F7", {0x01, 0x02, 0xF7, 0xF6}, {{0xF6}}},
        {"a common message ends running status",
         {0x90, 0x40, 0x7F, 0xF6, 0x41, 0x00},
         {{0x90, 0x40, 0x7F}, {0xF6}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame({c.stream}), c.expected) << c.what;
}

TEST(MidiStream, DropsASysExTooLongToBeOne)
{
    auto huge = sysexOf(MidiStreamFramer::maxSysExBytes + 10);
    // A short message follows to show that the framer recovers and leaves nothing of the long one
    // behind.
    const ByteVector next = {0xF0, 0x05, 0xF7};
    EXPECT_EQ(frame({huge, next}), Messages{next});
}

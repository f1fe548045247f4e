/*
 * Feeds SysEx data in pieces to a SysExAssembly and checks which whole messages reach the callback
 * passed to take(). The assembler keeps an unfinished message between calls, so the pieces of one
 * message must go to the same object in order. The length bound is tried from both sides.
 */
#include "core/SysExAssembly.h"

#include <gtest/gtest.h>

#include <vector>

using Bytes = std::vector<std::uint8_t>;

TEST(SysExAssembly, JoinsPiecesIntoWholeMessagesAndDropsWhatIsNotOne)
{
    struct Case
    {
        const char* what;
        std::vector<Bytes> pieces;
        std::vector<Bytes> messages;
    };
    const Case cases[] = {
        {"one piece", {{0xF0, 1, 2, 0xF7}}, {{0xF0, 1, 2, 0xF7}}},
        {"three pieces", {{0xF0, 1}, {2, 3}, {4, 0xF7}}, {{0xF0, 1, 2, 3, 4, 0xF7}}},
        {"two in one piece", {{0xF0, 1, 0xF7, 0xF0, 2, 0xF7}}, {{0xF0, 1, 0xF7}, {0xF0, 2, 0xF7}}},
        {"a new F0 drops the unfinished one", {{0xF0, 1, 2}, {0xF0, 3, 0xF7}}, {{0xF0, 3, 0xF7}}},
        {"bytes before any F0", {{5, 6, 0xF7}, {0xF0, 7, 0xF7}}, {{0xF0, 7, 0xF7}}},
        {"a real-time byte inside is left out", {{0xF0, 1, 0xF8, 2, 0xF7}}, {{0xF0, 1, 2, 0xF7}}},
        {"a status byte ends it unfinished", {{0xF0, 1, 0x90, 2, 0xF7}}, {}},
        {"empty pieces", {{}, {0xF0}, {}, {0xF7}}, {{0xF0, 0xF7}}},
    };
    for (const auto& c : cases)
    {
        SysExAssembly assembly;
        std::vector<Bytes> got;
        // One piece can call back more than once or not at all, so each message is appended as it
        // comes.
        for (const auto& piece : c.pieces)
            assembly.take(quor::Bytes(piece), [&](quor::Bytes m) { got.emplace_back(m.begin(), m.end()); });
        EXPECT_EQ(got, c.messages) << c.what;
    }
}

TEST(SysExAssembly, AMessageLongerThanTheBoundIsDropped)
{
    SysExAssembly assembly;
    int complete = 0;
    const auto count = [&](quor::Bytes) { ++complete; };
    // The closing F7 is not counted in the bound: F0 and maxBytes - 1 data bytes fill it, and the
    // F7 makes maxBytes + 1 bytes in all.
    Bytes longest(SysExAssembly::maxBytes, 0x11);
    longest.front() = 0xF0;
    longest.push_back(0xF7);
    assembly.take(quor::Bytes(longest), count);
    EXPECT_EQ(complete, 1) << "the bound itself fits";

    Bytes tooLong(SysExAssembly::maxBytes + 1, 0x11);
    tooLong.front() = 0xF0;
    tooLong.push_back(0xF7);
    assembly.take(quor::Bytes(tooLong), count);
    EXPECT_EQ(complete, 1);
    // The same object is used on purpose, to show that a dropped message does not block the next.
    assembly.take(quor::Bytes(Bytes{0xF0, 0xF7}), count);
    EXPECT_EQ(complete, 2) << "the next one is taken again";
}

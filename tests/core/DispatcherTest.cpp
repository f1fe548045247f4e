// The dispatcher on its own: acceptance, and what each accepted command
// changes in the synth state, sends, or hands to the reply listener.

#include <gtest/gtest.h>

#include "core/Dispatcher.h"
#include "core/SynthState.h"
#include "core/SysExWriters.h"
#include "support/SynthReplies.h"

#include <cstring>
#include <vector>

using namespace quor;
using quor::fixtures::firmwareAck;
using quor::fixtures::recordFor;
using quor::fixtures::systemInfoReply;

namespace
{

// A message of the given command whose payload bytes 6.. are given, closed with F7.
ByteVector makeMessage(std::uint8_t command, const ByteVector& payload, std::uint8_t device = 0x11)
{
    return writeMessage(device, command, payload);
}

// A wrong checksum is the right one with its lowest bit flipped.
ByteVector checksummed(ByteVector m, bool goodChecksum)
{
    // The checksum is the last byte before F7, hence size - 2. Flipping bit 0 leaves bit 7 alone,
    // so the byte stays a valid SysEx data byte and only the checksum test can fail.
    if (!goodChecksum)
        m[m.size() - 2] ^= 0x01;
    return m;
}

ByteVector patchDump(std::uint8_t bank, const ByteVector& patch, bool goodChecksum = true)
{
    return checksummed(writePatchDump(0x11, bank, 0x00, patch), goodChecksum);
}

ByteVector slotDump(std::uint8_t slot, const ByteVector& record, bool goodChecksum = true)
{
    return checksummed(writeSlotDump(0x11, slot, record), goodChecksum);
}

ByteVector nameReply(std::uint8_t bank, std::uint8_t number, const char* name22, bool goodChecksum = true)
{
    // Copies exactly patchNameLength characters without looking for a terminator, so name22 must
    // be at least that long. Shorter names in the tests are padded with spaces for this reason.
    const ByteVector name(name22, name22 + patchNameLength);
    return checksummed(writePatchNameReply(0x11, bank, number, name), goodChecksum);
}

ByteVector serialNumber(const SerialNumber& digits)
{
    return writeSerialNumberReply(0x11, digits);
}

// What the reply listener would have been handed, in order.
struct RecordedReplies : SynthReplyListener
{
    std::vector<SystemInfo> systemInfos;
    std::vector<SerialNumber> serialNumbers;
    std::vector<std::uint8_t> ackStatuses;

    void systemInformationReceived(const SystemInfo& info) override { systemInfos.push_back(info); }
    void serialNumberReceived(const SerialNumber& digits) override { serialNumbers.push_back(digits); }
    void firmwareAckReceived(std::uint8_t status) override { ackStatuses.push_back(status); }
    bool nothing() const { return systemInfos.empty() && serialNumbers.empty() && ackStatuses.empty(); }
};

// The synth state in its initial form, the targets as the app registers them,
// and a request sender that records what would go on the wire.
struct DispatchFixture : testing::Test
{
    SynthState state;
    int changes = 0; // how often the state said it changed
    RecordedReplies page;
    std::uint8_t deviceByte = 0x11; // the session's device ID
    std::vector<ByteVector> sent;
    // The first lambda reads deviceByte on each call, so a test that sets it changes the ID of
    // later requests. The second copies the message, because Bytes is only a view of memory owned
    // elsewhere.
    RequestContext requestContext{[this] { return deviceByte; },
                                  [this](Bytes m) { sent.emplace_back(m.begin(), m.end()); }};
    // Plain pointers into the fixture; a test may set one to null to see what happens without that
    // target.
    DispatchTargets targets{&state, &requestContext, &page};

    void SetUp() override
    {
        // Counting starts here, so nothing the state did while it was being built is included in
        // changes.
        state.changed = [this] { ++changes; };
    }

    // Goes straight to the handling step without asking isFromChosenSynth first; that rule is
    // tested separately below.
    void handle(const ByteVector& m) { handleAcceptedMessage(targets, Bytes(m)); }
};
} // namespace

// The first row is the accepted baseline, and the others depart from it. The row where the chosen
// input and the source are both empty shows that two equal strings are not enough: without a
// chosen input nothing is accepted.
TEST(Acceptance, OnlyTheChosenPortWithTheDeviceAndFraming)
{
    const auto good = makeMessage(command::firmwareAck, {0, 0, 0});
    // Works on a copy, so the good message stays intact for the other rows. Index 0 is the SysEx
    // start, 1 the manufacturer, 2 the model, 3 the device, 4 the command and 5 a byte that must
    // be zero.
    auto with = [&](std::size_t index, std::uint8_t value)
    {
        auto m = good;
        m[index] = value;
        return m;
    };
    struct Case
    {
        const char* what;
        // The rule, field by field.
        const char* chosenInput;
        // Decimal 17 is the 0x11 that makeMessage writes into byte 3 by default.
        int deviceId;
        bool hasSynthState;
        const char* source;
        ByteVector message;
        bool accepted;
    };
    const Case cases[] = {
        {"chosen port, right device", "129-1", 17, true, "129-1", good, true},
        {"no input chosen", "", 17, true, "129-1", good, false},
        {"no input chosen, unknown source", "", 17, true, "", good, false},
        {"a second port of the same name", "129-1", 17, true, "129-2", good, false},
        {"another port now at the chosen place", "129-1", 17, true, "130-0", good, false},
        {"identifier is not a prefix match", "129-1", 17, true, "129-10", good, false},
        {"source unknown", "129-1", 17, true, "", good, false},
        {"device byte 0x7F", "129-1", 17, true, "129-1", with(3, 0x7F), false},
        {"device byte 0x10", "129-1", 17, true, "129-1", with(3, 0x10), false},
        {"device follows the rule", "129-1", 5, true, "129-1", with(3, 5), true},
        {"old device after a change", "129-1", 5, true, "129-1", good, false},
        {"byte 5 not zero", "129-1", 17, true, "129-1", with(5, 0x01), false},
        {"not SysEx", "129-1", 17, true, "129-1", with(0, 0x90), false},
        {"other manufacturer", "129-1", 17, true, "129-1", with(1, 0x3F), false},
        {"other model", "129-1", 17, true, "129-1", with(2, 0x23), false},
        {"header cut short", "129-1", 17, true, "129-1", ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x55}, false},
        {"empty", "129-1", 17, true, "129-1", ByteVector{}, false},
        {"no synth state", "129-1", 17, false, "129-1", good, false},
    };
    for (const auto& c : cases)
    {
        const AcceptanceRule rule{c.chosenInput, c.deviceId, c.hasSynthState};
        EXPECT_EQ(isFromChosenSynth(rule, Bytes(c.message), c.source), c.accepted) << c.what;
    }
}

// Unlike isFromChosenSynth this takes no rule and ignores the device byte, so a message from
// device 0x7F passes. It still needs F0 at the start and enough bytes to hold the command at index
// 4; the four-byte message ends just before that index.
TEST(Acceptance, FirmwareAckIsRecognisedByItsCommandAlone)
{
    EXPECT_TRUE(isFirmwareAck(Bytes(makeMessage(command::firmwareAck, {0, 0, 0}))));
    EXPECT_TRUE(isFirmwareAck(Bytes(makeMessage(command::firmwareAck, {}, 0x7F)))) << "any device";
    EXPECT_FALSE(isFirmwareAck(Bytes(makeMessage(command::systemInfoReply, {0, 0, 0}))));
    EXPECT_FALSE(isFirmwareAck(Bytes(ByteVector{0xF0, 0x3E, 0x22, 0x11}))) << "no command byte";
    EXPECT_FALSE(isFirmwareAck(Bytes(ByteVector{0x90, 0x3E, 0x22, 0x11, 0x55, 0x00})));
    EXPECT_FALSE(isFirmwareAck(Bytes(ByteVector{})));
}

TEST_F(DispatchFixture, PatchDumpOfTheEditBufferWithAGoodChecksumStoresBytes0To223)
{
    ByteVector patch(patchSize);
    // The mask keeps every value in the seven bits SysEx allows: index 18 gives 126, and index 19
    // gives 133, which wraps to 5. Neighbouring bytes differ, so a copy shifted by one would not
    // compare equal.
    for (std::size_t i = 0; i < patchSize; ++i)
        patch[i] = static_cast<std::uint8_t>((i * 7) & 0x7F);

    // The two refused dumps come before the good one, so each can be compared with the untouched
    // default patch and the change count must still be zero after both.
    handle(patchDump(0x05, patch));
    EXPECT_TRUE(std::equal(defaultPatch.begin(), defaultPatch.end(), state.patch().begin()))
        << "other bank ignored";
    handle(patchDump(editBufferBank, patch, false));
    EXPECT_TRUE(std::equal(defaultPatch.begin(), defaultPatch.end(), state.patch().begin()))
        << "bad checksum";
    EXPECT_EQ(changes, 0);

    handle(patchDump(editBufferBank, patch));
    EXPECT_TRUE(std::equal(patch.begin(), patch.end(), state.patch().begin()));
    // Whatever the stored patch holds beyond patchSize is not part of the dump and must read as
    // zero.
    for (std::size_t i = patchSize; i < state.patch().size(); ++i)
        EXPECT_EQ(state.patch()[i], 0) << i;
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(sent.empty());
}

TEST_F(DispatchFixture, TheStateSaysItChangedOnlyOnARealChange)
{
    const ByteVector same(defaultPatch.begin(), defaultPatch.end());
    handle(patchDump(editBufferBank, same));
    EXPECT_EQ(changes, 0);

    // A single flipped bit is enough to count as a change, and going back to the default counts as
    // another, so the total goes from 0 to 1 to 2.
    auto oneByteOff = same;
    oneByteOff[100] ^= 0x01;
    handle(patchDump(editBufferBank, oneByteOff));
    EXPECT_EQ(changes, 1);
    handle(patchDump(editBufferBank, same));
    EXPECT_EQ(changes, 2);

    handle(nameReply(0x09, 0x09, "Nobody has this name  "));
    EXPECT_EQ(changes, 2) << "a name for no slot";
    // The new record is one change and the name that then fits its location is the second, which
    // takes the count from 2 to 4.
    handle(slotDump(3, recordFor(0x01, 0x05)));
    handle(nameReply(0x01, 0x05, "Warm Pad              "));
    EXPECT_EQ(changes, 4);
}

TEST_F(DispatchFixture, SlotDumpStoresTheRecordAndRequestsItsPatchName)
{
    const auto record = recordFor(0x01, 0x05);
    handle(slotDump(3, record));
    EXPECT_TRUE(std::equal(record.begin(), record.end(), state.slots()[3].begin()));
    ASSERT_EQ(sent.size(), 1u);
    // After the device byte come the command 0x22, a zero, then bank 1 and number 5 taken from the
    // record just stored. The request ends in F7 with no checksum.
    EXPECT_EQ(sent[0], (ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x22, 0x00, 0x01, 0x05, 0xF7}));

    // The request's device byte is the device ID at the moment of sending.
    deviceByte = 0x05;
    handle(slotDump(4, recordFor(0x02, 0x7F)));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (ByteVector{0xF0, 0x3E, 0x22, 0x05, 0x22, 0x00, 0x02, 0x7F, 0xF7}));
}

TEST_F(DispatchFixture, SlotDumpWithABadChecksumRestoresTheDefaultAndKeepsTheName)
{
    handle(slotDump(3, recordFor(0x01, 0x05)));
    handle(nameReply(0x01, 0x05, "Warm Pad              "));
    // Drops the name request that the good dump caused, so that an empty list at the end proves
    // the bad dump asked for nothing.
    sent.clear();

    // Same location but different contents from the first dump. Neither record survives: the slot
    // falls back to the default, while the name it was given earlier stays.
    handle(slotDump(3, recordFor(0x01, 0x05, 0x33), false));
    EXPECT_EQ(state.slots()[3], defaultSlotRecord);
    EXPECT_STREQ(state.names()[3].data(), "Warm Pad              ");
    EXPECT_TRUE(sent.empty());
}

// The slot number comes from the message and selects a table entry, so it has to be checked before
// use. Comparing the whole table also rules out a number masked to seven bits, which would turn
// 0x80 into slot 0 and 0xFF into slot 127.
TEST_F(DispatchFixture, SlotDumpForASlotPastTheTableIsDropped)
{
    const auto before = state.slots();
    for (std::uint8_t slot : {0x80, 0xFF})
        handle(slotDump(slot, recordFor(0x01, 0x05)));
    EXPECT_EQ(state.slots(), before);
    EXPECT_TRUE(sent.empty());
}

// Slot 10 shares only the bank with the reply and slot 11 only the number, so a match on one of
// the two alone would wrongly rename one of them. Slots 3 and 9 share both, and one reply must
// reach both.
TEST_F(DispatchFixture, NameReplyRenamesExactlyTheSlotsThatReferToItsLocation)
{
    handle(slotDump(3, recordFor(0x01, 0x05)));
    handle(slotDump(9, recordFor(0x01, 0x05)));
    handle(slotDump(10, recordFor(0x01, 0x06)));
    handle(slotDump(11, recordFor(0x02, 0x05)));

    handle(nameReply(0x01, 0x05, "ABCDEFGHIJKLMNOPQRSTUV", false));
    EXPECT_STREQ(state.names()[3].data(), "Unknown") << "bad checksum";

    handle(nameReply(0x01, 0x05, "ABCDEFGHIJKLMNOPQRSTUV"));
    for (int slot : {3, 9})
    {
        // The name fills all 22 characters, so they are compared by length, and the next check
        // looks for the terminator at index 22 that lets the entry be read as a C string.
        EXPECT_EQ(std::memcmp(state.names()[slot].data(), "ABCDEFGHIJKLMNOPQRSTUV", 22), 0);
        EXPECT_EQ(state.names()[slot][22], '\0');
    }
    for (int slot : {10, 11})
        EXPECT_STREQ(state.names()[slot].data(), "Unknown");

    handle(nameReply(0x09, 0x09, "Nobody has this name  "));
    EXPECT_EQ(std::memcmp(state.names()[3].data(), "ABCDEFGHIJKLMNOPQRSTUV", 22), 0);
}

// Default records refer to bank 0, number 0, so one reply for that location reaches each slot
// still at its default. Slot 7 was pointed at 1/5 beforehand and therefore keeps its old name.
TEST_F(DispatchFixture, AtStartUpANameReplyForBank0Number0RenamesEveryDefaultSlot)
{
    handle(slotDump(7, recordFor(0x01, 0x05)));
    handle(nameReply(0x00, 0x00, "Init                  "));
    for (std::size_t slot = 0; slot < slotCount; ++slot)
        EXPECT_STREQ(state.names()[slot].data(), slot == 7 ? "Unknown" : "Init                  ") << slot;
}

// Each version travels as three seven-bit bytes, highest first. {0x00, 0x02, 0x03} is 2 * 128 + 3
// = 259, or 0x0103, and {0x01, 0x7F, 0x7F} is 16384 + 16256 + 127 = 32767, or 0x7FFF.
TEST_F(DispatchFixture, RepliesReachTheListenerDecoded)
{
    handle(systemInfoReply({0x00, 0x02, 0x03}, 1, {0x00, 0x00, 0x45}, {0x01, 0x7F, 0x7F}));
    handle(serialNumber({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 7}));
    handle(systemInfoReply({0x00, 0x02, 0x23}, 2, {0x00, 0x00, 0x01}, {0x00, 0x00, 0x02}));
    handle(firmwareAck(0x03));
    handle(firmwareAck(0x00));

    ASSERT_EQ(page.systemInfos.size(), 2u);
    EXPECT_EQ(page.systemInfos[0].softwareVersion, 0x0103);
    EXPECT_EQ(page.systemInfos[0].releaseKind, 1);
    EXPECT_EQ(page.systemInfos[0].panelFirmwareVersion, 0x0045);
    EXPECT_EQ(page.systemInfos[0].fpgaVersion, 0x7FFF);
    EXPECT_EQ(page.systemInfos[1].softwareVersion, 0x0123);
    EXPECT_EQ(page.systemInfos[1].releaseKind, 2);
    EXPECT_EQ(page.serialNumbers, (std::vector<SerialNumber>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 7}}));
    EXPECT_EQ(page.ackStatuses, (std::vector<std::uint8_t>{0x03, 0x00}));

    // With no reply listener registered the replies go nowhere, and nothing else changes.
    targets.replyListener = nullptr;
    const auto slotsBefore = state.slots();
    handle(systemInfoReply({0x00, 0x00, 0x10}, 0, {0, 0, 0}, {0, 0, 0}));
    handle(firmwareAck(0x07));
    EXPECT_EQ(page.systemInfos.size(), 2u);
    EXPECT_EQ(page.ackStatuses.size(), 2u);
    EXPECT_EQ(state.slots(), slotsBefore);
    EXPECT_TRUE(sent.empty());
}

// Asking for the name is a step that follows storing, so a null request context must skip only the
// request and not the record.
TEST_F(DispatchFixture, WithoutARequestContextASlotDumpIsStoredAndNothingSent)
{
    targets.requestContext = nullptr;
    const auto record = recordFor(0x01, 0x05);
    handle(slotDump(3, record));
    EXPECT_TRUE(std::equal(record.begin(), record.end(), state.slots()[3].begin()));
    EXPECT_TRUE(sent.empty());
}

// The list includes 0x22, the command of the name requests sent by this side, so such a request
// coming back must do nothing. The 240 payload bytes outlast a whole patch, so it is the command
// and not a short length that decides.
TEST_F(DispatchFixture, UnknownCommandsAndParameterChangesLeaveNoTrace)
{
    const auto slotsBefore = state.slots();
    const auto patchBefore = state.patch();
    for (std::uint8_t cmd : {0x10, 0x00, 0x15, 0x16, 0x22, 0x34, 0x38, 0x43, 0x56, 0x7F, 0xF7})
        handle(makeMessage(cmd, ByteVector(240, 0x01)));
    EXPECT_EQ(state.slots(), slotsBefore);
    EXPECT_EQ(state.patch(), patchBefore);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(page.nothing());
}

// The length needed is counted up to the last byte that is read, not up to the F7. For the dumps
// and the name reply that byte is the checksum. A missing length check would read past the end of
// these messages, and one that insisted on F7 would refuse the final acknowledgement below.
TEST_F(DispatchFixture, EveryCommandCutOneByteShortOfWhatItReadsIsDropped)
{
    const auto fullPatch = patchDump(editBufferBank, ByteVector(patchSize, 0x11));
    const auto fullSlot = slotDump(3, recordFor(0x01, 0x05));
    const auto fullName = nameReply(0x00, 0x00, "Cut Short             ");
    const auto fullInfo = systemInfoReply({0x00, 0x02, 0x03}, 1, {0, 0, 1}, {0, 0, 2});
    const auto fullAck = firmwareAck(0x09);
    const auto fullSerial = serialNumber({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    // Each message without its F7 and without its last byte read.
    for (const auto* m : {&fullPatch, &fullSlot, &fullName, &fullInfo, &fullAck, &fullSerial})
        handle(ByteVector(m->begin(), m->end() - 2));

    // Slot 0 is checked for the name because the cut reply was for 0/0, the location default slots
    // refer to; had it been handled, it would have renamed that slot.
    EXPECT_TRUE(std::equal(defaultPatch.begin(), defaultPatch.end(), state.patch().begin()));
    EXPECT_EQ(state.slots()[3], defaultSlotRecord);
    EXPECT_STREQ(state.names()[0].data(), "Unknown");
    EXPECT_TRUE(page.nothing());
    EXPECT_TRUE(sent.empty());

    // One byte more (the last byte read present, no F7) is enough.
    handle(ByteVector(fullAck.begin(), fullAck.end() - 1));
    EXPECT_EQ(page.ackStatuses, (std::vector<std::uint8_t>{0x09}));
}

/*
 * Checks the SysEx writers and readers against each other, then against literal bytes. Round trips
 * alone would miss an error made alike on both sides, which is why some messages are also spelled
 * out in full. Further tests cut messages short or flip single bits, to tell a message that is
 * refused from one that is read but fails its checksum.
 */
#include <gtest/gtest.h>

#include "core/SysExWriters.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

using namespace quor;

namespace
{
// Makes payload bytes that are all valid 7-bit data. Steps of 7 make neighbours differ, so a
// payload read from a shifted position does not compare equal: seed 3 gives 3, 10, 17 and so on.
ByteVector filled(std::size_t size, std::uint8_t seed)
{
    ByteVector bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((seed + i * 7) & 0x7F);
    return bytes;
}

// Reduces readers with different result types to one signature, so that they fit in one table. A
// refused message gives nullopt, which stays distinct from false for a message that was read with
// a wrong checksum.
template <auto reader> std::optional<bool> checksumOf(Bytes message)
{
    const auto read = reader(message);
    return read ? std::optional<bool>(read->checksumOk) : std::nullopt;
}

// The four-iterator form of std::equal also compares the lengths, so a payload that is too short
// or too long counts as different.
bool same(Bytes a, const ByteVector& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
} // namespace

TEST(SysEx, ChecksumKeepsTheLowSevenBitsOfTheSum)
{
    // The two numbers passed to sysexChecksum are the first and last index, both included. For
    // to17F, 0 to 3 sums all four bytes to 0x17F and keeps 0x7F; a count of three would give 0x17D
    // and so 0x7D. Indices 1 to 2 give 0xFE, kept as 0x7E.
    const ByteVector to80{0x00, 0x40, 0x40};
    const ByteVector to17F{0x7F, 0x7F, 0x7F, 0x02};
    EXPECT_EQ(sysexChecksum(to80, 0, 2), 0x00);
    EXPECT_EQ(sysexChecksum(to17F, 0, 3), 0x7F);
    EXPECT_EQ(sysexChecksum(to17F, 1, 2), 0x7E) << "only the given run";
    EXPECT_EQ(sysexChecksum(to17F, 2, 9), 0x01) << "bytes past the end count as absent";
    EXPECT_EQ(sysexChecksum({}, 0, 5), 0x00);
}

// Each layout read back from what its writer wrote, on another device and
// with every field distinct; one byte fewer than the last byte read is refused.
TEST(SysEx, ReadersReadWhatTheWritersWriteAndRefuseEachLayoutCutShort)
{
    // The lambdas in the table hold these values by reference, so they are declared before it and
    // outlive it.
    const auto patch = filled(patchSize, 3);
    const auto record = filled(slotRecordSize, 5);
    const auto name = filled(patchNameLength, 0x41);
    const SerialNumber serial{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 7};
    const SystemInfo info{0x0045, 0x0123, 2, 0x7FFF};

    struct Case
    {
        const char* layout;
        ByteVector written;
        std::size_t size;
        // An index, not a count: the reader needs lastByte + 1 bytes. In the 10-byte
        // acknowledgement the status is at index 8 and the F7 at index 9.
        std::size_t lastByte;
        std::function<bool(Bytes)> readsBack; // false for a refused or wrong reading
    };
    const Case cases[] = {
        {"patch dump", writePatchDump(0x05, 0x02, 0x33, patch), 234, lastByteRead::patchDump,
         [&](Bytes m)
         {
             const auto r = readPatchDump(m);
             return r && r->bank == 0x02 && r->number == 0x33 && same(r->patch, patch) && r->checksumOk;
         }},
        {"slot dump", writeSlotDump(0x05, 0x7E, record), 138, lastByteRead::slotDump,
         [&](Bytes m)
         {
             const auto r = readSlotDump(m);
             return r && r->slot == 0x7E && same(r->record, record) && r->checksumOk;
         }},
        {"patch name reply", writePatchNameReply(0x05, 0x01, 0x7F, name), 32, lastByteRead::patchNameReply,
         [&](Bytes m)
         {
             const auto r = readPatchNameReply(m);
             return r && r->bank == 0x01 && r->number == 0x7F && same(r->name, name) && r->checksumOk;
         }},
        {"system information", writeSystemInfoReply(0x05, info, 0x0100, 0x0003), 31,
         lastByteRead::systemInfoReply,
         [&](Bytes m)
         {
             const auto r = readSystemInfo(m);
             return r && r->panelFirmwareVersion == 0x0045 && r->softwareVersion == 0x0123 &&
                    r->releaseKind == 2 && r->fpgaVersion == 0x7FFF;
         }},
        {"serial number", writeSerialNumberReply(0x05, serial), 20, lastByteRead::serialNumberReply,
         [&](Bytes m)
         {
             const auto r = readSerialNumber(m);
             return r && *r == serial;
         }},
        {"firmware acknowledgement", writeFirmwareAck(0x05, 0x09), 10, lastByteRead::firmwareAck,
         [&](Bytes m) { return readFirmwareAckStatus(m) == std::optional<std::uint8_t>(0x09); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.layout);
        const Bytes whole(c.written);
        // A wrong size ends the test here, because front(), back() and the first() cuts below need
        // those bytes to exist.
        ASSERT_EQ(whole.size(), c.size);
        EXPECT_EQ(whole.front(), sysex::start);
        EXPECT_EQ(whole.back(), sysex::end);
        EXPECT_TRUE(hasQuorHeader(whole, 5));
        EXPECT_TRUE(c.readsBack(whole));
        EXPECT_TRUE(c.readsBack(whole.first(c.lastByte + 1))) << "the closing F7 is not read";
        EXPECT_FALSE(c.readsBack(whole.first(c.lastByte))) << "one byte short";
    }
}

// A message that ends before its layout does is no message of that kind: its
// closing F7 must never be read as a field. An acknowledgement cut short would
// otherwise read as status 0xF7, the app's own code for a changed file.
TEST(SysEx, AMessageEndingBeforeItsLayoutIsRefusedNeverReadAsAField)
{
    // Nine bytes instead of ten: the F7 is at index 8, where a full acknowledgement has its
    // status.
    const ByteVector truncatedAck{0xF0, 0x3E, 0x22, 0x11, 0x55, 0x00, 0x00, 0x00, 0xF7};
    EXPECT_EQ(readFirmwareAckStatus(truncatedAck), std::nullopt);
    // Ten digits instead of eleven: they fill indices 8 to 17, so the F7 lands at index 18, the
    // place of the last digit.
    const ByteVector truncatedSerial{0xF0, 0x3E, 0x22, 0x11, 0x58, 0x00, 0x00, 0x00, 0x01, 0x02,
                                     0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0xF7};
    EXPECT_EQ(readSerialNumber(truncatedSerial), std::nullopt);
    // Every status the synth can send is a data byte, below every code of the app's own.
    for (int status = 0; status < 0x80; ++status)
        EXPECT_EQ(readFirmwareAckStatus(writeFirmwareAck(0x11, static_cast<std::uint8_t>(status))),
                  std::optional<std::uint8_t>(static_cast<std::uint8_t>(status)));
}

TEST(SysEx, DumpsAndNameRepliesWithAChangedByteFailTheirChecksum)
{
    struct Case
    {
        const char* layout;
        ByteVector written;
        std::function<std::optional<bool>(Bytes)> checksumOk;
    };
    const Case cases[] = {
        {"patch dump", writePatchDump(0x11, editBufferBank, 0, filled(patchSize, 1)),
         checksumOf<readPatchDump>},
        {"slot dump", writeSlotDump(0x11, 3, filled(slotRecordSize, 1)), checksumOf<readSlotDump>},
        {"patch name reply", writePatchNameReply(0x11, 0, 0, filled(patchNameLength, 1)),
         checksumOf<readPatchNameReply>},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.layout);
        // Comparing the optional with true or false also demands that the message was read at all,
        // since nullopt equals neither.
        EXPECT_EQ(c.checksumOk(c.written), true);
        // These are the first byte after the eight-byte header, the last byte before the checksum,
        // and the checksum itself. Flipping the lowest bit moves a byte by exactly one, so the low
        // seven bits of the sum must change, and the byte stays a data byte.
        for (const std::size_t at : {std::size_t{8}, c.written.size() - 3, c.written.size() - 2})
        {
            auto changed = c.written;
            changed[at] ^= 0x01;
            EXPECT_EQ(c.checksumOk(changed), false) << "byte " << at;
        }
        auto header = c.written;
        // A matching checksum therefore vouches for the payload but not for this header byte.
        header[6] ^= 0x01; // bank or the byte before the slot: not summed
        EXPECT_EQ(c.checksumOk(header), true);
    }
}

// Messages the app and the update files pin byte for byte.
TEST(SysEx, RequestsAndUpdateFileMessagesAsOnTheWire)
{
    // The device goes to index 3, the command to index 4, and the last two arguments to indices 6
    // and 7.
    const auto request = makeRequest(0x11, command::patchNameRequest, 0x01, 0x05);
    EXPECT_EQ(ByteVector(request.begin(), request.end()),
              (ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x22, 0x00, 0x01, 0x05, 0xF7}));
    EXPECT_EQ(writeFirmwareAck(0x11, 0x00),
              (ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x55, 0x00, 0x00, 0x00, 0x00, 0xF7}));
    // The two version numbers, 1 and 5, go to indices 12 and 13 of the 16 bytes.
    EXPECT_EQ(writeFirmwareStart(0x11, 1, 5), (ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x15, 0x00, 0x00, 0x00,
                                                          0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0xF7}));
    // Without a second argument the three bytes after the command are zero; the call below fills
    // them with 1, 2 and 3.
    EXPECT_EQ(writeFirmwareEnd(0x11), (ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x16, 0x00, 0x00, 0x00, 0xF7}));
    EXPECT_EQ(writeFirmwareEnd(0x05, {1, 2, 3}),
              (ByteVector{0xF0, 0x3E, 0x22, 0x05, 0x16, 0x01, 0x02, 0x03, 0xF7}));
}

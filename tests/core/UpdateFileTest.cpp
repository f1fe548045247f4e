/*
 * Exercises the check that decides whether some bytes are a whole firmware update file, using
 * files assembled from message fixtures and then damaged at chosen places. The same bytes are
 * checked in memory and through temporary files, and both routes must agree. Underneath,
 * MessageReader pulls messages out of a ByteSource, so sources that read by byte, from memory and
 * in blocks are put through the same walk and must split a file alike. The last tests cover
 * version text and the upgrade or downgrade sentence. Many expectations are literal offsets, so
 * changing the size of a fixture message shifts them.
 */
#include "core/UpdateFile.h"

#include "support/FirmwareFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace quor;
using namespace quor::fixtures;

namespace
{

// The sizes matter to the cases that index into this file. The start message takes 16 bytes, the
// data messages 42 and 302 (body plus F0 and F7) and the end message 9, which makes 369 bytes.
// Offset 18 is therefore the third byte of message 2, and offset 100 lies inside the body of
// message 3.
ByteVector goodFile()
{
    return joinMessages({startMessage({1, 5}), dataMessage(40), dataMessage(300), endMessage()});
}

// The file is taken by value, so the caller's bytes stay as they were and calls can be nested to
// change several bytes. An index outside the file makes at() throw instead of writing past the
// end.
ByteVector withByte(ByteVector file, std::size_t index, std::uint8_t value)
{
    file.at(index) = value;
    return file;
}

// The size must not exceed bytes.size(), because the iterator arithmetic has no bounds check of
// its own.
ByteVector prefixOf(const ByteVector& bytes, std::size_t size)
{
    return ByteVector(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// Index 0 is the last byte. On a good file, index 8 is the F0 of the nine-byte end message, index
// 4 its command byte and index 0 its F7. Too large an index wraps around in the unsigned
// subtraction, and at() then throws.
ByteVector withByteFromEnd(ByteVector file, std::size_t indexFromEnd, std::uint8_t value)
{
    file.at(file.size() - 1 - indexFromEnd) = value;
    return file;
}

// A data message that carries the bytes of an end message inside its body:
// the tail check sees an end message, the transfer never does.
ByteVector bodyHidingEndMessage()
{
    auto message = dataMessage(20);
    // Without its F7 the data message runs on into the end message's bytes: 21 bytes plus 9 give
    // one 30-byte message, closed by the F7 that belongs to the end message.
    message.pop_back();
    const auto end = endMessage();
    message.insert(message.end(), end.begin(), end.end());
    return message;
}

struct CheckCase
{
    // Also becomes part of the generated test's name, so it must be unique within the suite and
    // hold only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    ByteVector file;
    bool accepted;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name and not
// a dump of its bytes, which can run to thousands.
std::ostream& operator<<(std::ostream& out, const CheckCase& c)
{
    return out << c.name;
}

class UpdateFileCheckTest : public testing::TestWithParam<CheckCase>
{
};

// Every case goes through memory and through a real file, so the buffered
// file reader's seeks to the tail and back are covered too.
TEST_P(UpdateFileCheckTest, AcceptsOnlyWholeUpdateFiles)
{
    const auto& c = GetParam();
    // Only the outcome is compared here. Which rule a refused file broke is pinned down in
    // SaysWhyAFileIsRefused, so a file refused for a different reason than its case name suggests
    // would still pass this test.
    const auto expected = c.accepted ? UpdateFileCheck::accepted : UpdateFileCheck::notUpdateFile;
    EXPECT_EQ(checkUpdateFile(Bytes(c.file)).outcome, expected);

    const TempFile file(c.file);
    EXPECT_EQ(checkUpdateFile(file.path()).outcome, expected);
}

// Seven bytes, which with the nine of the end message make 16, the smallest accepted file.
// Dropping the 0x00 gives the 15-byte case, which is refused although both of its messages are
// framed and carry a command. This start message ends before byte 12, where a longer one has its
// version, and is accepted all the same.
const ByteVector shortStart = {0xF0, 0x3E, 0x22, 0x11, 0x15, 0x00, 0xF7};

// Head cases count from the front of the file and tail cases from its end. In a 40-byte body the
// indexes run from 1 to 40, so Body0xFF changes the last body byte and leaves the F7 at index 41
// alone. LostF7SwallowedTheNext keeps 41 of 42 bytes, so the next message's F0 lands inside the
// body that was never closed.
INSTANTIATE_TEST_SUITE_P(
    Files, UpdateFileCheckTest,
    testing::Values(
        CheckCase{"Good", goodFile(), true},
        CheckCase{"SmallestPossible", joinMessages({shortStart, endMessage()}), true},
        CheckCase{"FifteenBytes", joinMessages({{0xF0, 0x3E, 0x22, 0x11, 0x15, 0xF7}, endMessage()}), false},
        CheckCase{"Empty", {}, false}, CheckCase{"HeadByte0", withByte(goodFile(), 0, 0xF1), false},
        CheckCase{"HeadByte1", withByte(goodFile(), 1, 0x3F), false},
        CheckCase{"HeadByte2", withByte(goodFile(), 2, 0x23), false},
        CheckCase{"HeadByte4", withByte(goodFile(), 4, 0x14), false},
        CheckCase{"HeadByte3Zero", withByte(goodFile(), 3, 0x00), true},
        CheckCase{"HeadByte3High", withByte(goodFile(), 3, 0x7F), true},
        // Any 7-bit device byte; from 0x80 up a receiver would end the message there.
        CheckCase{"HeadByte3F0", withByte(goodFile(), 3, 0xF0), false},
        CheckCase{"HeadByte3FF", withByte(goodFile(), 3, 0xFF), false},
        CheckCase{"TailByte0", withByteFromEnd(goodFile(), 8, 0x00), false},
        CheckCase{"TailByte1", withByteFromEnd(goodFile(), 7, 0x3F), false},
        CheckCase{"TailByte2", withByteFromEnd(goodFile(), 6, 0x23), false},
        CheckCase{"TailDeviceNot11", withByteFromEnd(goodFile(), 5, 0x12), false},
        CheckCase{"TailCommandNot16", withByteFromEnd(goodFile(), 4, 0x17), false},
        CheckCase{"TailBytes5To7Free",
                  withByteFromEnd(withByteFromEnd(withByteFromEnd(goodFile(), 3, 0x7F), 2, 0x00), 1, 0x55),
                  true},
        CheckCase{"TailByte5Above7F", withByteFromEnd(goodFile(), 3, 0x80), false},
        CheckCase{"LastByteNotF7", withByteFromEnd(goodFile(), 0, 0x04), false},
        CheckCase{"StrayByteBetweenMessages",
                  joinMessages({startMessage(), dataMessage(40), {0x00}, dataMessage(40), endMessage()}),
                  false},
        CheckCase{"StrayByteAfterEnd", joinMessages({goodFile(), {0x00}}), false},
        CheckCase{"SecondFileAppended", joinMessages({goodFile(), goodFile()}), false},
        CheckCase{"Body8191", joinMessages({startMessage(), dataMessage(8191), endMessage()}), true},
        CheckCase{"Body8192", joinMessages({startMessage(), dataMessage(8192), endMessage()}), false},
        CheckCase{
            "EndMessageBeforeLast",
            joinMessages({startMessage(), dataMessage(40), endMessage(), dataMessage(40), endMessage()}),
            false},
        // A body of four bytes already reaches the command byte.
        CheckCase{"ShortEndMessageBeforeLast",
                  joinMessages(
                      {startMessage(), {0xF0, 0x3E, 0x22, 0x05, 0x16, 0xF7}, dataMessage(40), endMessage()}),
                  false},
        // Every message must carry the protocol's framing and nothing but
        // 7-bit bytes between its F0 and F7: a link ends a SysEx at any byte
        // from 0x80 up, so the transfer would die there every time.
        CheckCase{"EmptyMessage", joinMessages({startMessage(), {0xF0, 0xF7}, endMessage()}), false},
        CheckCase{"MessageWithoutCommand",
                  joinMessages({startMessage(), {0xF0, 0x3E, 0x22, 0x11, 0xF7}, endMessage()}), false},
        CheckCase{"OtherManufacturer",
                  joinMessages({startMessage(), withByte(dataMessage(40), 1, 0x3F), endMessage()}), false},
        CheckCase{"OtherModel",
                  joinMessages({startMessage(), withByte(dataMessage(40), 2, 0x23), endMessage()}), false},
        CheckCase{"Body0x80",
                  joinMessages({startMessage(), withByte(dataMessage(40), 20, 0x80), endMessage()}), false},
        CheckCase{"Body0xFF",
                  joinMessages({startMessage(), withByte(dataMessage(40), 40, 0xFF), endMessage()}), false},
        CheckCase{"F0InsideBody",
                  joinMessages({startMessage(), withByte(dataMessage(40), 7, 0xF0), endMessage()}), false},
        CheckCase{
            "LostF7SwallowedTheNext",
            joinMessages({startMessage(), prefixOf(dataMessage(40), 41), dataMessage(40), endMessage()}),
            false},
        CheckCase{"Body7F", joinMessages({startMessage(), withByte(dataMessage(40), 20, 0x7F), endMessage()}),
                  true},
        CheckCase{"EndMessageInsideBody", joinMessages({startMessage(), bodyHidingEndMessage()}), false},
        CheckCase{"NoDataMessages", joinMessages({startMessage(), endMessage()}), true}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A refused file says which rule it broke, in which message, at which offset: the
// line the user reads under "That doesn't appear to be a Quor Update File.".
// goodFile()'s messages start at offsets 0, 16, 58 and 360.
TEST(UpdateFileCheck, SaysWhyAFileIsRefused)
{
    using Rule = UpdateFileRefusal::Rule;
    // These 22 bytes are more than the 16-byte minimum, so the file is refused for how it begins
    // and not for being too short.
    const std::string text = "[Patch]\nname=Warm Pad\n";
    // The rows also fix which rule wins when several are broken. Ten bytes of a start message lack
    // an end message too, yet count as too short. A file cut by exactly nine bytes still holds
    // three whole messages, so only the missing end message can be reported. With just the last
    // byte wrong, the end message's header is still in place, and the fault is given as message 4
    // having no end byte.
    const struct
    {
        const char* name;
        ByteVector file;
        Rule rule;
        // The whole text is compared. Message numbers in it count from 1, while offsets count from
        // 0.
        const char* reason;
    } cases[] = {
        {"text file", ByteVector(text.begin(), text.end()), Rule::notQuorFile,
         "It is not a Quor update file at all: it does not begin with a firmware start message "
         "(F0 3E 22 .. 15)."},
        {"empty", {}, Rule::emptyFile, "The file is empty."},
        {"ten bytes of a start message", prefixOf(goodFile(), 10), Rule::tooShort,
         "The file is only 10 bytes long, shorter than any Quor update file."},
        {"cut short", prefixOf(goodFile(), goodFile().size() - 9), Rule::noEndMessage,
         "It does not end with the firmware end message (F0 3E 22 11 16): it may have been cut short."},
        {"byte above 0x7F", withByte(goodFile(), 100, 0x80), Rule::byteAbove7F,
         "Byte 0x80 at offset 100, in message 3, is above 0x7F: a MIDI link would end the message there."},
        {"device byte above 0x7F", withByte(goodFile(), 3, 0xF0), Rule::byteAbove7F,
         "Byte 0xF0 at offset 3, in message 1, is above 0x7F: a MIDI link would end the message there."},
        {"stray byte",
         joinMessages({startMessage(), dataMessage(40), {0x00}, dataMessage(300), endMessage()}),
         Rule::noMessageStart,
         "Offset 58 holds 0x00 where message 3 should begin with F0: nothing may stand between messages."},
        {"8192-byte body", joinMessages({startMessage(), dataMessage(8192), endMessage()}),
         Rule::noMessageEnd,
         "Message 2, at offset 16, has no end byte F7 within 8193 bytes, the longest a message may be."},
        {"last byte not F7", withByteFromEnd(goodFile(), 0, 0x04), Rule::noMessageEnd,
         "Message 4, at offset 360, has no end byte F7 before the file ends."},
        {"other model", withByte(goodFile(), 18, 0x23), Rule::notQuorMessage,
         "Message 2, at offset 16, is not a Quor message (F0 3E 22, a device byte and a command)."},
        {"early end message",
         joinMessages({startMessage(), dataMessage(40), endMessage(), dataMessage(40), endMessage()}),
         Rule::endMessageNotLast,
         "Message 3, at offset 58, is an end message, but more of the file follows: the update would stop "
         "there."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TempFile file(c.file);
        const auto info = checkUpdateFile(file.path());
        EXPECT_EQ(info.outcome, UpdateFileCheck::notUpdateFile);
        EXPECT_EQ(info.refusal.rule, c.rule);
        EXPECT_EQ(refusalReason(info.refusal), c.reason);
        // Compares the complete refusal and not only its rule, so a difference between the file
        // route and the memory route in any part that its equality covers shows up here.
        EXPECT_EQ(checkUpdateFile(Bytes(c.file)).refusal, info.refusal) << "the same from memory";
    }
    // An accepted file must carry no leftover refusal: the rule is none and the reason is empty.
    const auto accepted = checkUpdateFile(Bytes(goodFile()));
    EXPECT_EQ(accepted.refusal.rule, Rule::none);
    EXPECT_EQ(refusalReason(accepted.refusal), "");
}

// The fingerprint is of the bytes the check read, wherever they were read from.
TEST(UpdateFileCheck, FingerprintsTheAcceptedFile)
{
    const auto bytes = updateFile({1, 5}, 30, 4000); // spans several read blocks
    const TempFile file(bytes);
    const auto fromFile = checkUpdateFile(file.path());
    // Stops the test here if the file was refused, since the comparisons below are about the
    // fingerprint of an accepted file.
    ASSERT_EQ(fromFile.outcome, UpdateFileCheck::accepted);
    EXPECT_EQ(fromFile.fingerprint, fingerprintOf(Bytes(bytes)));
    EXPECT_EQ(fromFile.fingerprint.size, bytes.size());
    EXPECT_EQ(checkUpdateFile(Bytes(bytes)).fingerprint, fromFile.fingerprint);
    // Offset 100 falls in the body of the first data message and 0x01 is a valid 7-bit value, so
    // the file keeps its length and its structure. Only the content differs, and the fingerprint
    // has to show it.
    EXPECT_NE(checkUpdateFile(Bytes(withByte(bytes, 100, 0x01))).fingerprint, fromFile.fingerprint);
}

TEST(UpdateFileCheck, ReportsTheVersionInBytes12And13)
{
    // The two numbers differ, so swapping major and minor would be noticed.
    const auto file = joinMessages({startMessage({0x02, 0x0A}), dataMessage(100), endMessage()});
    const auto info = checkUpdateFile(Bytes(file));
    ASSERT_EQ(info.outcome, UpdateFileCheck::accepted);
    EXPECT_EQ(info.version, (FirmwareVersion{0x02, 0x0A}));
}

TEST(UpdateFileCheck, CannotOpenWhatIsNotAReadableFile)
{
    // The parent directory does not exist either. Together with the directory and the empty path
    // below, this separates a path that cannot be read as a file from a file that was read and
    // refused.
    const auto missing = std::filesystem::temp_directory_path() / "quor-no-such-dir" / "missing.syx";
    EXPECT_EQ(checkUpdateFile(missing.string()).outcome, UpdateFileCheck::cannotOpen);
    EXPECT_EQ(checkUpdateFile(std::filesystem::temp_directory_path().string()).outcome,
              UpdateFileCheck::cannotOpen);
    EXPECT_EQ(checkUpdateFile(std::string()).outcome, UpdateFileCheck::cannotOpen);
}

TEST(UpdateFileCheck, OpensUtf8Paths)
{
    const auto dir = std::filesystem::temp_directory_path() / std::filesystem::path(u8"quor-ünïcode-fw");
    std::filesystem::create_directories(dir);
    const auto path = dir / std::filesystem::path(u8"Fïrmware 1.05.syx");
    const auto file = goodFile();
    {
        // The inner scope closes the stream, so the bytes are flushed to disk before the check
        // opens the same path.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // In C++20 u8string() yields char8_t units, which do not convert to std::string by themselves.
    // Copying them one by one hands over the same UTF-8 bytes.
    const auto u8 = path.u8string();
    const auto info = checkUpdateFile(std::string(u8.begin(), u8.end()));
    // Cleans up before the expectation. The result is already held in info, so the directory is no
    // longer needed.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(info.outcome, UpdateFileCheck::accepted);
}

// Full-size files, with the fault just before the end, where a check that
// only looked at the head and tail, or stopped reading early, would pass them.
TEST(UpdateFileCheck, WalksLargeFilesToTheEnd)
{
    constexpr std::size_t messages = 512; // about 4 MB of 8191-byte bodies
    const auto good = updateFile({3, 0}, messages, 8191);
    ASSERT_GT(good.size(), 4'000'000u);
    const auto end = endMessage();
    // Offset of the end message's F0, which is also the boundary after the last data message. The
    // three damaged copies below are all built relative to it.
    const auto beforeEnd = static_cast<std::ptrdiff_t>(good.size() - end.size());

    auto stray = good;
    stray.insert(stray.begin() + beforeEnd, 0x00);

    auto overlong = good;
    // One position before the boundary is the F7 of the last data message, so the new byte goes in
    // front of it and joins the body: 8191 becomes 8192.
    overlong.insert(overlong.begin() + beforeEnd - 1, 0x01); // the last body grows to 8192

    auto earlyEnd = good;
    // Each data message takes 8193 bytes, its 8191-byte body plus F0 and F7. Going back ten of
    // them lands exactly on a message boundary, so the extra end message is well formed and is
    // followed by ten data messages.
    earlyEnd.insert(earlyEnd.begin() + beforeEnd - 10 * 8193, end.begin(), end.end());

    const struct
    {
        const char* name;
        // A reference, so the table does not copy several megabytes for each row. The vectors it
        // refers to are locals of this test and outlive the loop.
        const ByteVector& file;
        UpdateFileCheck expected;
    } cases[] = {{"good", good, UpdateFileCheck::accepted},
                 {"stray byte", stray, UpdateFileCheck::notUpdateFile},
                 {"8192-byte body", overlong, UpdateFileCheck::notUpdateFile},
                 {"early end message", earlyEnd, UpdateFileCheck::notUpdateFile}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TempFile file(c.file);
        EXPECT_EQ(checkUpdateFile(file.path()).outcome, c.expected);
    }
}

TEST(MessageReader, SplitsAtTheFirstF7AndReadsTheCommandOnlyWhenPresent)
{
    // The command is the fifth byte, and the F7 does not count as one. The second message has 0x16
    // as its fourth byte and F7 as its fifth, so it has no command. The third has a byte in
    // between, which moves 0x16 to the fifth place. In the fourth, the F0 inside the body does not
    // start a new message.
    const ByteVector file = {0xF0, 0xF7, 0xF0, 0x3E, 0x22, 0x16, 0xF7, 0xF0, 0x3E, 0x22,
                             0x05, 0x16, 0xF7, 0xF0, 0x01, 0xF0, 0x02, 0xF7, 0x00};
    MemoryByteSource source(file);
    MessageReader reader(source);

    const struct
    {
        ByteVector message;
        std::optional<std::uint8_t> command;
    } expected[] = {{{0xF0, 0xF7}, std::nullopt},
                    {{0xF0, 0x3E, 0x22, 0x16, 0xF7}, std::nullopt},
                    {{0xF0, 0x3E, 0x22, 0x05, 0x16, 0xF7}, 0x16},
                    {{0xF0, 0x01, 0xF0, 0x02, 0xF7}, std::nullopt}};
    for (const auto& e : expected)
    {
        ASSERT_EQ(reader.next(), MessageRead::message);
        EXPECT_EQ(ByteVector(reader.message().begin(), reader.message().end()), e.message);
        EXPECT_EQ(reader.command(), e.command);
    }
    // The 0x00 after the last message is not an F0. The failed read also leaves message() empty,
    // not holding the previous message.
    EXPECT_EQ(reader.next(), MessageRead::noMessageStart);
    EXPECT_TRUE(reader.message().empty());
    // The end of the data gives the same result as a wrong byte, so the result alone does not tell
    // a caller that the file is finished.
    EXPECT_EQ(reader.next(), MessageRead::noMessageStart); // nothing left at all
}

TEST(MessageReader, RefusesTheBodyThatFillsTheBuffer)
{
    // The largest body that still fits: 8191 bytes, or 8193 with F0 and F7.
    const auto longest = dataMessage(updatefile::maxBodySize);
    MemoryByteSource fits(longest);
    MessageReader reader(fits);
    ASSERT_EQ(reader.next(), MessageRead::message);
    EXPECT_EQ(reader.message().size(), updatefile::maxMessageSize);

    const auto tooLong = dataMessage(updatefile::transferBufferSize);
    MemoryByteSource overflows(tooLong);
    MessageReader overflowing(overflows);
    EXPECT_EQ(overflowing.next(), MessageRead::unterminated);
    // The reader advances the caller's source, so its position shows how far it went: the F0 and
    // 8192 body bytes have been read, and the F7 behind them has not.
    EXPECT_EQ(overflows.position(), 1 + updatefile::transferBufferSize); // stops at the 8192nd body byte

    const ByteVector cutOff = {0xF0, 0x3E, 0x22};
    MemoryByteSource ends(cutOff);
    // Running out of data inside a message gives the same result as a body that is too long.
    EXPECT_EQ(MessageReader(ends).next(), MessageRead::unterminated);
}

// Reads through ByteSource's own byte-at-a-time readUntil: the reference the
// faster sources must match.
class ByteAtATimeSource final : public ByteSource
{
public:
    explicit ByteAtATimeSource(Bytes data) : inner(data) {}
    std::optional<std::uint8_t> readByte() override { return inner.readByte(); }
    std::uint64_t length() const override { return inner.length(); }
    std::uint64_t position() const override { return inner.position(); }
    bool seek(std::uint64_t offset) override { return inner.seek(offset); }

private:
    MemoryByteSource inner;
};

// A block source over memory with blocks as small as a case wants, so that
// message starts, F7s, full bodies and the end of the data land on block edges.
class SmallBlockSource final : public BlockByteSource
{
public:
    SmallBlockSource(Bytes data, std::size_t blockSize) : BlockByteSource(0, blockSize), data(data) {}
    // Gives the base class the end of the data. The seek test expects an offset past the end to be
    // refused, and as moveTo below accepts whatever it is given, that refusal has to be made
    // before moveTo matters.
    std::uint64_t length() const override { return data.size(); }

private:
    std::size_t readBlock(std::span<std::uint8_t> out) override
    {
        // Near the end the block is only partly filled, and at the end the count is 0. With 20
        // bytes and blocks of 16, the calls return 16, 4 and 0. The offset must stay within
        // data.size(), or this unsigned subtraction would wrap.
        const auto count = std::min(out.size(), data.size() - at);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), count, out.begin());
        at += count;
        return count;
    }
    bool moveTo(std::uint64_t offset) override
    {
        at = static_cast<std::size_t>(offset);
        return true;
    }

    Bytes data;
    // Offset of the next byte readBlock will copy. It moves a block at a time, so it can be ahead
    // of the position the reader sees.
    std::size_t at = 0;
};

// Every result, message and position up to the first error, then what a
// further look finds.
std::vector<std::string> walk(ByteSource& source)
{
    std::vector<std::string> steps;
    MessageReader reader(source);
    // The loop normally ends at the first result that is not a message, which the end of the data
    // also produces. The limit keeps a source that never gets there from hanging the test, and
    // means that files walked here should hold fewer than 100 messages.
    for (int guard = 0; guard < 100; ++guard)
    {
        const auto read = reader.next();
        // The hash stands in for the message bytes, which keeps a failed comparison readable even
        // for bodies of 8191 bytes. Hashes are only compared within one run, so their actual
        // values do not matter.
        steps.push_back(std::to_string(static_cast<int>(read)) + " size " +
                        std::to_string(reader.message().size()) + " hash " +
                        std::to_string(std::hash<std::string>{}(
                            std::string(reader.message().begin(), reader.message().end()))) +
                        " at " + std::to_string(source.position()));
        if (read != MessageRead::message)
            break;
    }
    return steps;
}

TEST(BufferedSources, SplitEveryFileAsAByteAtATimeReadDoes)
{
    const auto longest = rawDataMessage(updatefile::maxBodySize);
    auto fullBodyThenOther = longest;
    // Replaces the F7 with another byte, so the body reaches its 8192nd byte without an end.
    fullBodyThenOther.back() = 0x00;
    auto fullBodyThenEnd = longest;
    // Here the F7 is removed, so the data stops right after 8191 body bytes. The two variants
    // separate a full body that goes on from one that runs out of data.
    fullBodyThenEnd.pop_back();
    const struct
    {
        const char* name;
        ByteVector file;
    } files[] = {
        {"update file", updateFile({1, 5}, 5, 3000)},
        {"longest body", joinMessages({longest, longest, endMessage()})},
        {"8192nd body byte", joinMessages({rawDataMessage(10), fullBodyThenOther, endMessage()})},
        {"ends after a full body", joinMessages({rawDataMessage(10), fullBodyThenEnd})},
        {"ends inside a body", {0xF0, 0x3E, 0x22, 0xF7, 0xF0, 0x01, 0x02}},
        {"junk between messages", {0xF0, 0xF7, 0x00, 0xF0, 0xF7}},
        {"empty bodies and F0 in a body", {0xF0, 0xF7, 0xF0, 0xF7, 0xF0, 0xF0, 0xF0, 0xF7, 0xF7}},
        {"empty", {}},
    };
    for (const auto& f : files)
    {
        SCOPED_TRACE(f.name);
        ByteAtATimeSource reference(f.file);
        // Walked once and used for the memory source and all block sizes, since the expected steps
        // do not depend on how the bytes are fetched.
        const auto expected = walk(reference);
        MemoryByteSource memory(f.file);
        EXPECT_EQ(walk(memory), expected) << "memory";
        for (const std::size_t blockSize :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, updatefile::maxBodySize,
              updatefile::maxMessageSize, BlockByteSource::defaultBlockSize})
        {
            SCOPED_TRACE(blockSize);
            SmallBlockSource blocks(f.file, blockSize);
            // Positions are part of each step, so a block source must report how far the reader
            // got, not how far it has read ahead.
            EXPECT_EQ(walk(blocks), expected);
            // The check seeks to the tail and back to the start in between.
            EXPECT_EQ(checkUpdateFile(blocks).outcome, checkUpdateFile(reference).outcome);
        }
    }
}

TEST(BufferedSources, SeekWithinTheBlockBeyondItAndPastTheEnd)
{
    const auto file = updateFile({1, 5}, 3, 100);
    // With blocks of 16 bytes, the two reads below bring in bytes 0 to 15. Offsets 0 and 15 then
    // lie inside that block, 16 is the first byte beyond it, 200 is a longer jump and 3 goes back
    // again.
    SmallBlockSource source(file, 16);
    ASSERT_EQ(source.readByte(), file[0]);
    ASSERT_EQ(source.readByte(), file[1]);

    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{15}, std::uint64_t{16},
                                       std::uint64_t{200}, std::uint64_t{3}, std::uint64_t{file.size() - 1}})
    {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(source.seek(offset));
        EXPECT_EQ(source.position(), offset);
        EXPECT_EQ(source.readByte(), file[offset]);
    }
    // Seeking to exactly the length is allowed and leaves nothing to read. One byte further is
    // refused.
    EXPECT_TRUE(source.seek(file.size()));
    EXPECT_EQ(source.readByte(), std::nullopt);
    EXPECT_FALSE(source.seek(file.size() + 1));
    EXPECT_EQ(source.position(), file.size()) << "a refused seek leaves the position";
}

struct SentenceCase
{
    // The synth's version comes first and the file's second, matching "from" and "to" in the
    // sentence.
    FirmwareVersion synth;
    FirmwareVersion file;
    const char* sentence;
};

TEST(FirmwareVersionText, ComparesMajorThenMinorUnsigned)
{
    // Going from 1.50 to 2.00 is an upgrade although the minor number falls, so major decides
    // first. The rows around 0x7F and 0x80 catch a signed comparison, in which 0x80 would count as
    // -128 and turn the upgrade into a downgrade.
    const SentenceCase cases[] = {
        {{1, 0x05}, {1, 0x10}, "Ready to upgrade from v1.05 to v1.10"},
        {{1, 0x10}, {1, 0x05}, "Ready to downgrade from v1.10 to v1.05"},
        {{1, 0x05}, {1, 0x05}, "You have chosen the same version (v1.05) of FW! Proceed?"},
        {{1, 0x50}, {2, 0x00}, "Ready to upgrade from v1.50 to v2.00"},
        {{2, 0x00}, {1, 0xFF}, "Ready to downgrade from v2.00 to v1.ff"},
        {{1, 0x10}, {1, 0x7F}, "Ready to upgrade from v1.10 to v1.7f"},
        {{1, 0x10}, {1, 0x80}, "Ready to upgrade from v1.10 to v1.80"},
        {{0x7F, 0x00}, {0x80, 0x00}, "Ready to upgrade from v7f.00 to v80.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(comparisonSentence(c.synth, c.file), c.sentence);
}

TEST(FirmwareVersionText, PrintsHexWithTwoMinorDigits)
{
    // Minor is padded to two digits and major is not. The digits are lower-case hex, so 0x10 reads
    // as 10 and not as 16.
    EXPECT_EQ(versionText(1, 0x05), "v1.05");
    EXPECT_EQ(versionText(1, 0x10), "v1.10");
    EXPECT_EQ(versionText(2, 0x0A), "v2.0a");
    EXPECT_EQ(versionText(0xFF, 0xFF), "vff.ff");
}

} // namespace

/*
 * Builds update files message by message and tests them from several sides: their size, the
 * outcome and version the check reports, and what a reader finds when it takes them apart again.
 * The data messages must differ from one another, and a file on disk must hold the same bytes as
 * the messages joined in memory. fileBytes supplies that joined form, so it has to keep the order
 * writeUpdateFile uses.
 */
#include "UpdateFileMaker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace quor;
using namespace quor::sim;

namespace
{
// The file's messages back to back, as writeUpdateFile writes them.
ByteVector fileBytes(const UpdateFileLayout& file)
{
    ByteVector bytes;
    // Index 0 is the head, 1 to dataMessages are the data and dataMessages + 1 is the end message,
    // so 16 data messages take 18 turns.
    for (std::size_t index = 0; index <= file.dataMessages + 1; ++index)
    {
        const auto message = updateFileMessage(file, index);
        bytes.insert(bytes.end(), message.begin(), message.end());
    }
    return bytes;
}
} // namespace

TEST(UpdateFileMaker, MakesFilesTheAppAcceptsAndMidiCanCarry)
{
    const UpdateFileLayout layouts[] = {
        {{1, 0x10}, 16, 256},
        {{0x7F, 0x7F}, 0, layout::minBodySize},
        {{2, 0x0A}, 3, layout::maxBodySize},
    };
    for (const auto& file : layouts)
    {
        const auto bytes = fileBytes(file);
        const auto label = versionText(file.version) + " x" + std::to_string(file.dataMessages);
        // The 2 stands for the F0 and F7 around each body, which bodySize leaves out.
        EXPECT_EQ(bytes.size(),
                  updatefile::headSize + updatefile::tailSize + file.dataMessages * (file.bodySize + 2))
            << label;

        const auto check = checkUpdateFile(bytes);
        EXPECT_EQ(check.outcome, UpdateFileCheck::accepted) << label;
        EXPECT_EQ(check.version, file.version) << label;

        MemoryByteSource source(bytes);
        MessageReader reader(source);
        std::size_t messages = 0;
        while (reader.next() == MessageRead::message)
        {
            const auto body = reader.body();
            // A byte of 0x80 or more is a status byte in MIDI and would break off the System
            // Exclusive message.
            for (const auto byte : body)
                ASSERT_LT(byte, 0x80) << label << ", message " << messages;
            if (messages > 0 && !reader.isEndMessage())
            {
                EXPECT_EQ(body.size(), file.bodySize) << label;
            }
            EXPECT_TRUE(hasQuorHeader(reader.message(), 0x11)) << label << ", message " << messages;
            ++messages;
        }
        EXPECT_EQ(messages, file.dataMessages + 2) << label;
    }
}

TEST(UpdateFileMaker, DataMessagesDifferFromEachOther)
{
    const UpdateFileLayout file{{1, 0x10}, 300, 64};
    // Neighbours, and messages 128 apart, where a one-byte index would repeat.
    for (const std::size_t index : {1u, 2u, 129u, 257u})
        EXPECT_NE(updateFileMessage(file, index), updateFileMessage(file, index + 1)) << index;
    // 129 is 128 + 1, so an index cut to its low seven bits would be 1 for both.
    EXPECT_NE(updateFileMessage(file, 1), updateFileMessage(file, 129));
}

TEST(UpdateFileMaker, WritesTheSameBytesToAFile)
{
    const UpdateFileLayout file{{1, 0x22}, 5, 100};
    std::random_device random;
    const auto path =
        (std::filesystem::temp_directory_path() / ("quor-sim-" + std::to_string(random()) + ".syx")).string();
    std::string error;
    ASSERT_TRUE(writeUpdateFile(path, file, error)) << error;
    std::ifstream in(path, std::ios::binary);
    const ByteVector written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    EXPECT_EQ(written, fileBytes(file));

    const auto nowhere = "/nonexistent-quor-dir/file.syx";
    EXPECT_FALSE(writeUpdateFile(nowhere, file, error));
    EXPECT_NE(error.find(nowhere), std::string::npos) << error;
}

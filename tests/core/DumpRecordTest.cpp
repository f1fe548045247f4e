// The record of what the synth sent, as the dispatcher fills it, and saving
// it so that a failed save leaves no half file and loses nothing.

#include <gtest/gtest.h>

#include "core/DumpRecord.h"
#include "core/SaveFile.h"

#include "core/DumpRecordFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace quor;
using namespace quor::fixtures;

TEST_F(DumpRecordFixture, KeepsEveryAcceptedDumpAsItCameInArrivalOrder)
{
    const auto expected = playSession();
    EXPECT_EQ(dumps.bytes(), expected);
    // Of the eight messages played, the patch, two slots and one name reply count.
    EXPECT_EQ(dumps.messageCount(), 4u);
    EXPECT_TRUE(dumps.patchReceived());
    EXPECT_EQ(dumps.slotsReceived(), 2u);
    EXPECT_TRUE(dumps.slotNameReceived(3));
    EXPECT_TRUE(dumps.slotReceived(9));
    EXPECT_FALSE(dumps.slotNameReceived(9)) << "its name reply failed its checksum";
    EXPECT_FALSE(dumps.slotReceived(0));
    EXPECT_EQ(dumps.slotNamesReceived(), 1u);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(patchNameOf(Bytes(state.patch())), "Glass Bells");
}

TEST_F(DumpRecordFixture, ABadSlotDumpLeavesTheSlotUnreceivedAndADumpAgainAwaitsItsName)
{
    playSession();
    const auto before = dumps.bytes();

    // The refused dump puts slot 3 back to its default in the state, so the slot no longer counts
    // as received, although the bytes of its earlier good dump stay in the record.
    handle(badChecksum(writeSlotDump(0x11, 3, recordFor(1, 5))));
    EXPECT_FALSE(dumps.slotReceived(3));
    EXPECT_EQ(dumps.bytes(), before) << "a refused dump is not recorded, nor are earlier ones taken out";

    // A name reply for the default location names default slots in the state,
    // but no slot is received by it.
    handle(writePatchNameReply(0x11, 0, 0, nameOf("Init                  ")));
    // One is left of the session's two: slot 9, since slot 3 lost its mark above.
    EXPECT_EQ(dumps.slotsReceived(), 1u);

    // The dump alone does not name the slot; only the reply for 2/7 that follows does.
    handle(writeSlotDump(0x11, 9, recordFor(2, 7)));
    EXPECT_FALSE(dumps.slotNameReceived(9));
    handle(writePatchNameReply(0x11, 2, 7, nameOf("Bass                  ")));
    EXPECT_TRUE(dumps.slotNameReceived(9));

    dumps.clear();
    EXPECT_TRUE(dumps.empty());
    EXPECT_TRUE(dumps.bytes().empty());
    EXPECT_EQ(dumps.slotsReceived(), 0u);
    EXPECT_FALSE(dumps.patchReceived());
}

TEST(DisplayName, TrailingSpacesGoAndUnprintableBytesShowAsQuestionMarks)
{
    const ByteVector full = nameOf("ABCDEFGHIJKLMNOPQRSTUV");
    EXPECT_EQ(displayName(Bytes(full)), "ABCDEFGHIJKLMNOPQRSTUV");
    // The zero byte ends the name, so C is not shown. The two spaces before it then count as
    // trailing and go, and 0x01 turns into the question mark.
    const ByteVector odd = {'A', 0x01, 'B', ' ', ' ', 0x00, 'C'};
    EXPECT_EQ(displayName(Bytes(odd)), "A?B");
    EXPECT_EQ(patchNameOf(Bytes(defaultPatch)), "Default Patch Name");
    // A hundred bytes end before the name starts at 202, so the result is empty rather than a read
    // past the view.
    EXPECT_EQ(patchNameOf(Bytes(defaultPatch).first(100)), "");
}

TEST_F(DumpRecordFixture, SavedBytesAreTheRecordedBytesAndReplaceAFileThere)
{
    playSession();
    const auto path = folder / "backup.syx";
    // The unnamed stream closes at the end of this statement, so the old file is on disk before
    // the save replaces it.
    std::ofstream(path) << "an older file";
    EXPECT_EQ(saveFileReplacing(path.string(), Bytes(dumps.bytes())), "");
    EXPECT_EQ(readFile(path), dumps.bytes());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";
}

TEST_F(DumpRecordFixture, AFailedSaveReportsAnErrorAndLosesNothing)
{
    const auto expected = playSession();
    const auto blocker = folder / "a-file";
    std::ofstream(blocker) << "x";
    // Three targets that cannot be written: a missing parent folder, a parent that is a plain
    // file, and a path that ends without a file name.
    const fs::path paths[] = {folder / "missing" / "backup.syx", blocker / "backup.syx", folder / ""};
    for (const auto& path : paths)
    {
        SCOPED_TRACE(path.string());
        EXPECT_NE(saveFileReplacing(path.string(), Bytes(dumps.bytes())), "");
        EXPECT_EQ(dumps.bytes(), expected);
    }
    // The blocker is the one entry allowed, so no failed attempt left a temporary file or created
    // the missing folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

/*
 * Runs UpdateHistoryFile against real files in a temporary folder made afresh for each fixture
 * test. Entries are appended, read back and marked with a confirmed version, first on a good file,
 * then on foreign content and on paths that cannot be written. The last test needs no folder: it
 * changes XDG_STATE_HOME for the whole process and must put it back.
 */
#include "session/UpdateHistoryFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace quor;
namespace fs = std::filesystem;

namespace
{
class HistoryFileFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char folderTemplate[] = "/tmp/quor-history-XXXXXX";
        ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
        folder = folderTemplate;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(folder, ignored);
    }

    // Entries with the same code differ only in their end time, so the minute tells them apart:
    // entry(5, 0) ends 300 seconds after entry(0, 0).
    static history::Entry entry(int minute, std::uint8_t code)
    {
        history::Entry e;
        e.endedAt = history::Seconds(std::chrono::seconds(1799041777 + 60 * minute));
        e.resultCode = code;
        e.before = {1, 0x09};
        e.after = {1, 0x10};
        e.serialNumber = "00012345678";
        e.file.size = 1000;
        e.fileName = "quor.syx";
        return e;
    }

    static std::string textOf(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder;
};
} // namespace

TEST_F(HistoryFileFixture, AppendsLinesAndRecordsTheConfirmedVersion)
{
    // The quor-manager folder does not exist yet; the first append has to create it.
    UpdateHistoryFile file(folder / "quor-manager" / "updates.log");
    ASSERT_TRUE(file.append(entry(0, 0xFA)));
    ASSERT_TRUE(file.append(entry(5, 0)));
    ASSERT_TRUE(file.recordConfirmed(entry(5, 0), {1, 0x10}));

    const auto entries = file.entries();
    ASSERT_EQ(entries.size(), 2u);
    // Entries come back in the order appended, and confirming the second leaves the first as it
    // was.
    EXPECT_EQ(entries[0], entry(0, 0xFA));
    EXPECT_EQ(entries[1].confirmed, (FirmwareVersion{1, 0x10}));
    EXPECT_TRUE(file.keptAside().empty());
    EXPECT_FALSE(fs::exists(folder / "quor-manager" / "updates.log.new"));
    // An update no longer in the file is not confirmed into another one.
    EXPECT_FALSE(file.recordConfirmed(entry(9, 0), {1, 0x10}));
}

// A file that is not a history, or one cut short by a crash, is kept under
// another name, byte for byte, and the history starts afresh beside it.
TEST_F(HistoryFileFixture, ACorruptFileIsKeptAside)
{
    const auto path = folder / "updates.log";
    const std::string foreign = "export PATH=/opt/bin\n\x01\x02 not ours";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the history opens it.
    std::ofstream(path, std::ios::binary) << foreign;

    UpdateHistoryFile file(path);
    ASSERT_TRUE(file.append(entry(0, 0)));
    ASSERT_FALSE(file.keptAside().empty());
    EXPECT_EQ(file.keptAside().parent_path(), folder);
    EXPECT_EQ(textOf(file.keptAside()), foreign);
    ASSERT_EQ(file.entries().size(), 1u);

    // Nor is a foreign file written over when a confirmation comes.
    std::ofstream(path, std::ios::binary) << foreign;
    // Unlike append, a confirmation moves nothing aside: it fails and leaves the file where it is.
    EXPECT_FALSE(file.recordConfirmed(entry(0, 0), {1, 0x10}));
    EXPECT_EQ(textOf(path), foreign);
}

// Nowhere to write: the calls say so and throw nothing.
TEST_F(HistoryFileFixture, AFailedWriteIsReportedAndHarmless)
{
    std::ofstream(folder / "blocker") << "a file where the folder should be";
    UpdateHistoryFile blocked(folder / "blocker" / "updates.log");
    EXPECT_FALSE(blocked.append(entry(0, 0)));
    EXPECT_FALSE(blocked.recordConfirmed(entry(0, 0), {1, 0x10}));
    EXPECT_TRUE(blocked.entries().empty());

    // Here the folder is writable but the file's own name is taken by a directory, which must be
    // neither replaced nor moved.
    fs::create_directory(folder / "updates.log");
    UpdateHistoryFile directory(folder / "updates.log");
    EXPECT_FALSE(directory.append(entry(0, 0)));
    EXPECT_TRUE(fs::is_directory(folder / "updates.log"));

    EXPECT_FALSE(UpdateHistoryFile({}).append(entry(0, 0)));
}

TEST(HistoryFilePlace, FollowsTheStateFolderOfTheUser)
{
    const char* savedState = std::getenv("XDG_STATE_HOME");
    // Copied at once, since the setenv calls below may invalidate the pointer getenv returned.
    const std::string saved = savedState != nullptr ? savedState : "";
    ::setenv("XDG_STATE_HOME", "/somewhere/state", 1);
    EXPECT_EQ(UpdateHistoryFile::defaultPath(), fs::path("/somewhere/state/quor-manager/updates.log"));
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    const char* home = std::getenv("HOME");
    // The fallback can only be foretold when HOME is an absolute path; otherwise this check is
    // skipped.
    if (home != nullptr && home[0] == '/')
    {
        EXPECT_EQ(UpdateHistoryFile::defaultPath(), fs::path(home) / ".local/state/quor-manager/updates.log");
    }
    // An unset variable is unset again, not left empty, so later tests in this process see the
    // environment as it was.
    if (savedState != nullptr)
        ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// Saving where POSIX file calls decide: a folder without write permission,
// and a write the system cuts short part of the way.

#include "core/DumpRecordFixture.h"
#include "core/SaveFile.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

using namespace quor;
using namespace quor::fixtures;

TEST_F(DumpRecordFixture, AFolderThatCannotBeWrittenGivesAnErrorAndLosesNothing)
{
    const auto expected = playSession();
    // No write permission stops everyone but root; root meets such a folder in
    // /proc, which every test root mounts.
    const auto readOnly = folder / "read-only";
    fs::create_directories(readOnly);
    std::ofstream(readOnly / "backup.syx") << "an older file";
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const auto path = ::geteuid() == 0 ? fs::path("/proc/backup.syx") : readOnly / "backup.syx";

    const auto error = saveFileReplacing(path.string(), Bytes(dumps.bytes()));
    fs::permissions(readOnly, fs::perms::owner_all);
    EXPECT_NE(error.find("could not be created"), std::string::npos) << error;
    EXPECT_EQ(dumps.bytes(), expected);
    const auto kept = readFile(readOnly / "backup.syx");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older file");
}

TEST_F(DumpRecordFixture, AWriteCutShortKeepsTheFileThatWasThere)
{
    playSession();
    const auto path = folder / "backup.syx";
    std::ofstream(path) << "an older file";

    // Files may grow to 100 bytes only: the write fails part of the way.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto error = saveFileReplacing(path.string(), Bytes(dumps.bytes()));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_NE(error, "");
    const auto kept = readFile(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older file");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "the temporary file is gone";
    EXPECT_EQ(saveFileReplacing(path.string(), Bytes(dumps.bytes())), "") << "and a save after it works";
    EXPECT_EQ(readFile(path), dumps.bytes());
}

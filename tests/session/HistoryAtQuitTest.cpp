// An update that the program's quitting ends still gets its line in the
// history, and quitting asks the synth nothing more.

#include "session/QuorSession.h"
#include "support/FakeSynth.h"
#include "support/FirmwareFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace quor;
using namespace quor::fixtures;

TEST(HistoryAtQuit, AnUpdateEndedByQuittingIsRecorded)
{
    char folderTemplate[] = "/tmp/quor-quit-history-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::filesystem::path folder = folderTemplate;

    auto session = std::make_unique<QuorSession>();
    FakeSynth synth{session->midiManager()};
    session->aftermath().historyPath = folder / "updates.log";
    synth.behaviour().ackDelayMs = 300; // the first ack lands after the session has gone
    const TempFile file(joinMessages(updateMessages({1, 0x10}, 3, 200)));
    ASSERT_TRUE(std::holds_alternative<const AcceptedUpdateFile*>(session->checkUpdateFile(file.path())));
    ASSERT_TRUE(session->startUpdate());
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (synth.received().empty() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    ASSERT_EQ(synth.received().size(), 1u);

    session.reset();
    // Lets the synth's delayed acknowledgement land, so that its timer does
    // not outlive the test.
    const auto settled = juce::Time::getMillisecondCounter() + 600;
    while (juce::Time::getMillisecondCounter() < settled)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_EQ(synth.received().size(), 1u) << "nothing sent at quit";
    const auto entries = UpdateHistoryFile(folder / "updates.log").entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].resultCode, transfer::cancelled);
    EXPECT_EQ(entries[0].after, (FirmwareVersion{1, 0x10}));

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

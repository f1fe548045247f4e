// The Synth Memory tab on a session with the simulator's synth behind it:
// what it shows as dumps and names come in, Save as and Clear.

#include <gtest/gtest.h>

#include "app/SynthMemoryPage.h"
#include "core/SysExWriters.h"
#include "session/QuorSession.h"
#include "support/FakeSynth.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace quor;
namespace fs = std::filesystem;

namespace
{
// Runs the message loop for a while, so that work posted to the message thread, such as a synth's
// reply, is done before the test looks at the page.
void pump(int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Two synths with different parts: one answers what the session sends, the other only makes dumps
// for a test to deliver. The session is declared first because the answering synth and the page
// are both built on it.
struct SynthMemoryFixture : testing::Test
{
    QuorSession session;
    fixtures::FakeSynth synth{session.midiManager()};
    sim::SimSynth dumps; // what the synth sends of its own accord
    SynthMemoryPage page{session};
    std::vector<PageAlert> alerts;
    // The random number keeps test runs going on at the same time out of each other's folder.
    fs::path folder =
        fs::temp_directory_path() / ("quor-memory-page-" + std::to_string(std::random_device{}()));

    void SetUp() override
    {
        // The page's dialogs are replaced so that no test waits for a user: alerts are collected,
        // and an empty file stands for a cancelled chooser. A question about clearing fails the
        // test unless the test puts in its own answer.
        page.showAlert = [this](const PageAlert& alert) { alerts.push_back(alert); };
        page.chooseSaveFile = [] { return juce::File(); };
        page.confirmClear = [](std::function<void(bool)>) { FAIL() << "no question expected"; };
        fs::create_directories(folder);
    }
    // Runs after a failed assertion too, so the folder does not stay behind.
    void TearDown() override { fs::remove_all(folder); }

    // Arrives from the synth, and the names it is asked for come back.
    void arrive(const ByteVector& message)
    {
        // The message goes straight to the handler, past any port. Pumping then gives the request
        // for the name and its answer time to pass.
        handleAcceptedMessage(session.midiManager().dispatchTargets(), Bytes(message));
        pump();
    }
};
} // namespace

TEST_F(SynthMemoryFixture, FillsAsDumpsAndNamesArriveAndADamagedDumpShowsAsNeverReceived)
{
    EXPECT_EQ(page.countLabel.getText(), "Nothing received yet.");
    EXPECT_EQ(page.editBufferValue.getText(), "not received");
    EXPECT_FALSE(page.saveButton.isEnabled());
    EXPECT_FALSE(page.clearButton.isEnabled());
    EXPECT_EQ(page.slotLine(3).name, "not received");

    arrive(dumps.editBufferDump());
    for (std::uint8_t slot : {3, 4})
        arrive(dumps.slotDump(slot));
    // Slot 5's name never comes: the request reaches no synth.
    const auto location5 = sim::slotLocation(5);
    // The answering synth hears requests through this observer. It stays off for the rest of the
    // test, so no later name arrives either.
    session.midiManager().sendObserver = nullptr;
    arrive(dumps.slotDump(5));

    EXPECT_EQ(page.editBufferValue.getText(),
              juce::String(sim::patchName(sim::slotLocation(0).bank, sim::slotLocation(0).number)).trimEnd());
    const auto line3 = page.slotLine(3);
    const auto location3 = sim::slotLocation(3);
    EXPECT_TRUE(line3.received && line3.named);
    EXPECT_EQ(line3.slot, "3");
    // The number is padded to three digits: bank 2, number 7 would read 2-007.
    EXPECT_EQ(line3.location,
              juce::String(location3.bank) + "-" + juce::String(location3.number).paddedLeft('0', 3));
    EXPECT_EQ(line3.name, juce::String(sim::patchName(location3.bank, location3.number)).trimEnd());
    const auto line5 = page.slotLine(5);
    EXPECT_TRUE(line5.received);
    EXPECT_FALSE(line5.named);
    EXPECT_EQ(line5.name, "name asked for");
    EXPECT_EQ(line5.location,
              juce::String(location5.bank) + "-" + juce::String(location5.number).paddedLeft('0', 3));
    // Slots 3, 4 and 5 came, but only 3 and 4 got their names.
    EXPECT_TRUE(page.countLabel.getText().startsWith("Received: 3 of 128 slots, 2 names, the edit buffer"))
        << page.countLabel.getText();
    EXPECT_TRUE(page.saveButton.isEnabled());

    // Damaged on the way: the slot holds the default record again, shown as never received.
    auto damaged = dumps.slotDump(4);
    // Flipping the lowest bit is sure to change the byte yet leaves its top bit alone, so a SysEx
    // data byte stays a valid one. Slot 4 was received and named before, so this also shows that a
    // bad dump takes away an earlier good one.
    damaged[lastByteRead::slotDump] ^= 0x01;
    arrive(damaged);
    EXPECT_FALSE(page.slotLine(4).received);
    EXPECT_EQ(page.slotLine(4).name, "not received");
    EXPECT_EQ(page.slotLine(4).location, "");
    EXPECT_TRUE(page.slotLine(3).named);
}

TEST_F(SynthMemoryFixture, SavesWhatCameAndAFailedSaveSaysSoAndLosesNothing)
{
    arrive(dumps.editBufferDump());
    arrive(dumps.slotDump(7));
    const auto recorded = session.dumpRecord().bytes();
    // The name reply counts as a message of its own, and the same 3 appears in the status text
    // after the save.
    ASSERT_EQ(session.dumpRecord().messageCount(), 3u) << "patch dump, slot dump and its name";

    page.saveAs(); // cancelled in the chooser
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(alerts.empty());

    // The folder "missing" is never made, so the save fails whatever rights the user running the
    // test has.
    const auto unwritable = folder / "missing" / "memory.syx";
    page.chooseSaveFile = [&] { return juce::File(unwritable.string()); };
    page.saveAs();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Synth Memory");
    EXPECT_TRUE(alerts[0].message.contains(unwritable.string())) << alerts[0].message;
    EXPECT_TRUE(alerts[0].message.contains("Nothing is lost")) << alerts[0].message;
    EXPECT_TRUE(page.saveStatusLabel.getText().startsWith("Not saved: ")) << page.saveStatusLabel.getText();
    // The record must come through the failed save unchanged, because the next save writes it
    // again and is compared with the same bytes.
    EXPECT_EQ(session.dumpRecord().bytes(), recorded);
    EXPECT_TRUE(page.slotLine(7).named);

    const auto path = folder / "memory.syx";
    page.chooseSaveFile = [&] { return juce::File(path.string()); };
    page.saveAs();
    // Still the one alert from the failure: a save that works reports in the status label only.
    EXPECT_EQ(alerts.size(), 1u);
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take each byte as it is, without skipping white space, so the
    // comparison is exact.
    EXPECT_EQ(ByteVector(std::istreambuf_iterator<char>(in), {}), recorded);
    EXPECT_EQ(page.saveStatusLabel.getText(), "Saved 3 messages (" + juce::String(recorded.size()) +
                                                  " bytes) as " + juce::String(path.string()));
}

TEST_F(SynthMemoryFixture, ClearsOnlyWhenTheUserAgrees)
{
    arrive(dumps.editBufferDump());
    arrive(dumps.slotDump(1));
    std::function<void(bool)> pending;
    // The answer is kept instead of given at once, so clear() returns with the question still open
    // and the test decides when to reply.
    page.confirmClear = [&](std::function<void(bool)> answer) { pending = std::move(answer); };

    page.clear();
    ASSERT_TRUE(pending);
    pending(false);
    EXPECT_FALSE(session.dumpRecord().empty());
    EXPECT_TRUE(page.slotLine(1).named);

    // Emptied so that the next assertion proves a second question was asked and does not find the
    // old answer.
    pending = nullptr;
    page.clear();
    ASSERT_TRUE(pending);
    pending(true);
    EXPECT_TRUE(session.dumpRecord().empty());
    EXPECT_FALSE(page.slotLine(1).received);
    EXPECT_EQ(page.editBufferValue.getText(), "not received");
    EXPECT_EQ(page.countLabel.getText(), "Nothing received yet.");
    EXPECT_FALSE(page.saveButton.isEnabled());
    // Agreeing resets the session's copy of the synth's memory as well as the record and the page.
    EXPECT_EQ(session.synthState().slots()[1], defaultSlotRecord) << "the copy is back in its initial form";
    EXPECT_EQ(session.synthState().patch()[202], defaultPatch[202]);

    // A question answered after the page has gone does nothing.
    auto later = std::make_unique<SynthMemoryPage>(session);
    // Gives the record something to lose; otherwise the last check could not tell whether the late
    // answer cleared it.
    arrive(dumps.slotDump(2));
    later->confirmClear = [&](std::function<void(bool)> answer) { pending = std::move(answer); };
    later->clear();
    // The page goes while its question is open, so the answer below is called with no page behind
    // it and must leave the record alone.
    later.reset();
    pending(true);
    EXPECT_FALSE(session.dumpRecord().empty());
}

// The page after an update: the system information kept in view, what the
// synth answers when asked again, the synth's last update from the history,
// and the desktop notification for a window that is not the active one.

#include "app/FirmwareUpdatePage.h"
#include "app/ThessaryEditor.h"
#include "core/Dispatcher.h"
#include "core/SysExWriters.h"
#include "core/TransferLoop.h"
#include "session/QuorSession.h"
#include "support/NotificationServiceStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace quor;

namespace
{
SystemInfo infoWith(std::uint16_t softwareVersion)
{
    return {0x0102, softwareVersion, 2, 0x2317};
}

void pumpFor(std::chrono::milliseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

struct AfterUpdateFixture : testing::Test
{
    QuorSession session;
    std::unique_ptr<ThessaryEditor> panel = std::make_unique<ThessaryEditor>(session);
    FirmwareUpdatePage& page = *dynamic_cast<FirmwareUpdatePage*>(panel->tabs->getTabContentComponent(0));
    std::vector<PageAlert> alerts;
    std::filesystem::path folder;
    AcceptedUpdateFile file{"/updates/quor 1.10.syx", {1, 0x10}, {}, {}};

    void SetUp() override
    {
        char folderTemplate[] = "/tmp/quor-after-XXXXXX";
        ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
        folder = folderTemplate;
        session.aftermath().historyPath = folder / "updates.log";
        session.aftermath().timing = {std::chrono::milliseconds(100), std::chrono::milliseconds(1000)};
        page.showAlert = [this](const PageAlert& alert) { alerts.push_back(alert); };
        page.windowIsActive = [] { return true; };
        pumpFor(std::chrono::milliseconds(50));
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The synth's two replies as the dispatcher hands them to the session.
    void reply(std::uint16_t softwareVersion)
    {
        const auto targets = session.midiManager().dispatchTargets();
        handleAcceptedMessage(targets, Bytes(writeSystemInfoReply(17, infoWith(softwareVersion), 0x0100, 3)));
        handleAcceptedMessage(targets, Bytes(writeSerialNumberReply(17, {1, 0, 4, 4, 2, 0, 0, 0, 1, 7, 3})));
    }

    // The page as a transfer leaves it: system information shown, then the end.
    void endUpdate(std::uint8_t outcome)
    {
        reply(0x0105);
        session.aftermath().updateStarting({1, 0x05}, "10442000173", file);
        page.updateFinished(outcome);
        session.aftermath().updateEnded(outcome);
    }

    juce::String confirmation() const { return page.confirmationLabel.getText(); }
};
} // namespace

// "Quor now runs v1.10" when it answers with the file's version; the answer
// opens no step of a procedure not started, and the history gets the version.
TEST_F(AfterUpdateFixture, KeepsTheSystemInformationAndConfirmsTheNewVersion)
{
    endUpdate(transfer::completed);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(page.softwareVersionValue.getText(), "01.05 Live") << "kept in view after the update";
    EXPECT_EQ(page.serialNumberValue.getText(), "10442000173");
    EXPECT_FALSE(page.step1Confirm.isVisible());
    EXPECT_EQ(confirmation(), FirmwareUpdatePage::waitingText);
    EXPECT_TRUE(session.aftermath().asking());

    reply(0x0110);
    EXPECT_EQ(confirmation(), "Quor now runs v1.10");
    EXPECT_EQ(page.softwareVersionValue.getText(), "01.10 Live");
    EXPECT_FALSE(page.step4Confirm.isVisible());
    EXPECT_FALSE(page.loadFileButton.isEnabled());
    EXPECT_FALSE(session.aftermath().asking());

    const auto last = session.aftermath().lastUpdateOf("10442000173");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->confirmed, (FirmwareVersion{1, 0x10}));
    EXPECT_EQ(last->fileName, "quor 1.10.syx");
    EXPECT_EQ(page.lastUpdateLabel.getText(), juce::String(history::summaryText(*last)));
}

// Another version is a plain warning; no answer for the whole asking time
// says what to do; Start Process ends the wait.
TEST_F(AfterUpdateFixture, WarnsOfAnotherVersionAndSaysWhenItStoppedAsking)
{
    endUpdate(transfer::completed);
    reply(0x0105);
    EXPECT_TRUE(
        confirmation().startsWith("Quor answered that it runs v1.05, not v1.10: the update did not take."));
    EXPECT_EQ(session.aftermath().lastUpdateOf("10442000173")->confirmed, (FirmwareVersion{1, 0x05}));

    page.buttonClicked(&page.startProcessButton);
    EXPECT_EQ(confirmation(), "");
    EXPECT_FALSE(session.aftermath().watch());

    endUpdate(transfer::completed);
    pumpFor(std::chrono::milliseconds(1500));
    EXPECT_FALSE(session.aftermath().asking());
    EXPECT_EQ(confirmation(), FirmwareUpdatePage::gaveUpAskingText);
    // A late answer is still taken.
    reply(0x0110);
    EXPECT_EQ(confirmation(), "Quor now runs v1.10");
}

// Cancelled and failed updates go into the history too, and start no wait.
TEST_F(AfterUpdateFixture, EveryEndedUpdateIsInTheHistoryOnlyACompletedOneIsWaitedFor)
{
    for (const std::uint8_t outcome : {transfer::cancelled, std::uint8_t{0x05}})
    {
        endUpdate(outcome);
        EXPECT_FALSE(session.aftermath().watch());
        EXPECT_EQ(confirmation(), "");
        EXPECT_EQ(session.aftermath().lastUpdateOf("10442000173")->resultCode, outcome);
    }
    EXPECT_TRUE(session.aftermath().historyWritten());
}

// A failed history write leaves the outcome and the wait as they are.
TEST_F(AfterUpdateFixture, AFailedHistoryWriteChangesNothingElse)
{
    std::ofstream(folder / "blocker") << "not a folder";
    session.aftermath().historyPath = folder / "blocker" / "updates.log";
    endUpdate(transfer::completed);
    EXPECT_FALSE(session.aftermath().historyWritten());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(confirmation(), FirmwareUpdatePage::waitingText);
    reply(0x0110);
    EXPECT_EQ(confirmation(), "Quor now runs v1.10");
}

// Another device ID or port ends the wait; a port that goes (a USB synth
// restarting) does not.
TEST_F(AfterUpdateFixture, AnotherDeviceIdOrPortEndsTheWait)
{
    endUpdate(transfer::completed);
    session.setDeviceId(session.deviceId());
    EXPECT_TRUE(session.aftermath().watch()) << "the same ID again is no change";
    session.setDeviceId(5);
    EXPECT_FALSE(session.aftermath().watch());
    EXPECT_FALSE(session.aftermath().asking());

    session.setDeviceId(17);
    endUpdate(transfer::completed);
    session.chooseInputPort({});
    EXPECT_TRUE(session.aftermath().asking()) << "no port is no other port";
    session.chooseInputPort(juce::MidiDeviceInfo("Another Synth", "another-synth"));
    EXPECT_FALSE(session.aftermath().watch());
    EXPECT_EQ(confirmation(), "");
}

// The outcome as a desktop notification, only when the window is not the active one.
TEST_F(AfterUpdateFixture, NotifiesTheDesktopWhenTheWindowIsNotActive)
{
    fixtures::PrivateBus bus;
    fixtures::NotificationServiceStandIn service(bus);
    ASSERT_TRUE(service.isServing());
    page.notificationBus = bus.address();

    endUpdate(transfer::completed);
    page.windowIsActive = [] { return false; };
    endUpdate(0x05);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service.calls().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a second one would be there by now
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Firmware Update");
    EXPECT_EQ(calls[0].body, transferOutcomeAlert(0x05).message.toStdString());
}

// The firmware transfer as it runs in the app: the real worker and its modal
// progress window, started from the page's Start Update button, against a
// fake synth that answers on the message thread.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/QuitQuestion.h"
#include "session/SleepInhibitor.h"
#include "app/ThessaryEditor.h"
#include "app/FirmwareUpdatePage.h"
#include "session/StreamByteSource.h"
#include "midi/MidiManager.h"
#include "support/FakeSynth.h"
#include "support/FirmwareFixtures.h"
#include "support/LoginManagerStandIn.h"
#include "support/TransferWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace quor;
using namespace quor::fixtures;

namespace
{
void click(juce::Button& button)
{
    button.triggerClick();
    pumpMessages();
}

// The status line under the title, as the window presents it.
juce::String statusOf(juce::AlertWindow& window)
{
    return window.getDescription().fromFirstOccurrenceOf(progressWindowTitle + ". ", false, false);
}

// The fraction the bar shows, as it reports it to assistive technology.
double barValue(juce::ProgressBar& bar)
{
    auto* handler = bar.getAccessibilityHandler();
    auto* value = handler != nullptr ? handler->getValueInterface() : nullptr;
    return value != nullptr ? value->getCurrentValue() : 0.0;
}

bool isOpenInThisProcess(const std::string& path)
{
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error))
        if (std::filesystem::read_symlink(fd.path(), error) == path)
            return true;
    return false;
}

bool threadExists(pid_t thread)
{
    return std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
}

struct TransferFixture : testing::Test
{
    // The synth outlives the panel, so a transfer still running at the end stops before it goes.
    MidiManager manager;
    FakeSynth synth{manager};
    std::unique_ptr<ThessaryEditor> panel = std::make_unique<ThessaryEditor>(&manager);
    FirmwareUpdatePage& page = *dynamic_cast<FirmwareUpdatePage*>(panel->tabs->getTabContentComponent(0));
    std::vector<PageAlert> alerts;
    juce::File chosenFile;

    void SetUp() override
    {
        page.showAlert = [this](const PageAlert& alert) { alerts.push_back(alert); };
        page.chooseUpdateFile = [this] { return chosenFile; };
        pumpMessages();
    }

    // Steps 1 to 6 as a person goes through them, the synth answering step 4.
    void prepare(const std::string& path)
    {
        for (juce::Button* button : std::initializer_list<juce::Button*>{
                 &page.startProcessButton, &page.step1Confirm, &page.step2Confirm, &page.step3Confirm,
                 &page.getSystemInfoButton})
            click(*button);
        ASSERT_TRUE(pumpUntil([&] { return page.loadFileButton.isEnabled(); }, 5000));
        chosenFile = juce::File(path);
        click(page.loadFileButton);
        click(page.step6Confirm);
        ASSERT_TRUE(page.startUpdateButton.isEnabled());
        synth.forget();
        alerts.clear();
    }

    // Clicks Start Update and waits for the page's outcome alert.
    void runTransfer(const std::function<void()>& eachRound = {})
    {
        click(page.startUpdateButton);
        ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }, 60000, eachRound)) << "no outcome";
    }

    // Each update message went out only once the synth had acknowledged the one before.
    void expectEachMessageAwaitedItsAck() const
    {
        const auto received = synth.received();
        for (std::size_t i = 0; i < received.size(); ++i)
            EXPECT_EQ(received[i].acksBefore, static_cast<int>(i)) << "message " << i;
    }
};

const PageAlert completedAlert{juce::MessageBoxIconType::InfoIcon, "Firmware Update",
                               "Update was completed.\nIf Quor powered down, please power it up now."};
} // namespace

TEST_F(TransferFixture, FullFileArrivesUnchangedInOrderAndCompletes)
{
    const auto messages = updateMessages({1, 0x10}, 40, 1000);
    const TempFile file(joinMessages(messages));

    struct Case
    {
        const char* what;
        int ackDelayMs;
    };
    const Case cases[] = {
        {"prompt acks", 0},
        {"acks after 15 ms", 15},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        synth.behaviour().ackDelayMs = c.ackDelayMs;
        ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

        juce::StringArray statuses;
        double barShown = 0.0;
        runTransfer(
            [&]
            {
                auto* window = progressWindow();
                if (window == nullptr)
                    return;
                if (const auto status = statusOf(*window); status.isNotEmpty())
                    statuses.addIfNotAlreadyThere(status);
                if (auto* bar = findChild<juce::ProgressBar>(*window))
                    barShown = std::max(barShown, barValue(*bar));
            });

        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, completedAlert.message);
        EXPECT_EQ(alerts[0].icon, completedAlert.icon);
        EXPECT_TRUE(synth.receivedBytes() == messages) << "messages sent differ from the file's";
        expectEachMessageAwaitedItsAck();
        EXPECT_EQ(progressWindow(), nullptr) << "the worker is gone with its window";
        EXPECT_FALSE(isOpenInThisProcess(file.path()));

        int lastKBytes = 0;
        for (const auto& status : statuses)
        {
            if (status == "Getting ready..." || status == "Opening Firmware Update File")
                continue;
            ASSERT_TRUE(status.endsWith(" kBytes") &&
                        status.upToFirstOccurrenceOf(" ", false, false).containsOnly("0123456789"))
                << status;
            EXPECT_GE(status.getIntValue(), lastKBytes);
            EXPECT_LE(status.getIntValue(), static_cast<int>(joinMessages(messages).size() / 1024));
            lastKBytes = status.getIntValue();
        }
        EXPECT_LE(barShown, 1.0);
        if (c.ackDelayMs > 0)
        {
            EXPECT_GT(lastKBytes, 0) << statuses.joinIntoString(" | ");
            EXPECT_GT(barShown, 0.0) << "the bar never moved";
        }
    }
}

// A synth that acknowledges every message twice: the second copy is taken for
// the next message's, so the app can no longer tell what the synth has. The
// transfer must fail and the end message must never go.
TEST_F(TransferFixture, AcksInPairsFailTheTransferBeforeTheEndMessage)
{
    const auto messages = updateMessages({1, 0x10}, 10, 500);
    const TempFile file(joinMessages(messages));
    synth.behaviour().duplicateAcks = true;
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    ASSERT_NO_FATAL_FAILURE(runTransfer());
    pumpMessages(300); // anything the worker might still send
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(alerts[0].message, errorText("0xf9"));
    const auto received = synth.receivedBytes();
    ASSERT_FALSE(received.empty());
    EXPECT_LT(received.size(), messages.size()) << "the end message went out";
    EXPECT_TRUE(std::equal(received.begin(), received.end(), messages.begin())) << "not the file's messages";
    EXPECT_FALSE(isOpenInThisProcess(file.path()));
}

TEST_F(TransferFixture, SynthErrorStatusEndsTheTransferAtThatMessage)
{
    const auto messages = updateMessages({1, 0x10}, 6, 200);
    const TempFile file(joinMessages(messages));
    synth.behaviour().rejectAt = 2;
    synth.behaviour().rejectStatus = 0x03;
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    ASSERT_NO_FATAL_FAILURE(runTransfer());
    pumpMessages(300); // anything the worker might still send
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(alerts[0].message, errorText("0x03"));
    EXPECT_TRUE(synth.receivedBytes() == std::vector<ByteVector>(messages.begin(), messages.begin() + 3));
    EXPECT_FALSE(isOpenInThisProcess(file.path()));
}

TEST_F(TransferFixture, SilentSynthTimesOutAfterAboutFourSeconds)
{
    const auto messages = updateMessages({1, 0x10}, 3, 200);
    const TempFile file(joinMessages(messages));
    synth.behaviour().acks = false;
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(runTransfer());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 3.0);
    EXPECT_LE(seconds, 30.0);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, errorText("0xfe"));
    EXPECT_TRUE(synth.receivedBytes() == std::vector<ByteVector>{messages.front()});
}

TEST_F(TransferFixture, AnAckSignalledBeforeTheTransferDoesNotCount)
{
    const auto messages = updateMessages({1, 0x10}, 3, 200);
    const TempFile file(joinMessages(messages));
    // Late enough that a message sent on the stale ack goes out before the real one.
    synth.behaviour().ackDelayMs = 100;

    for (std::uint8_t staleStatus : {0x00, 0x03})
    {
        SCOPED_TRACE(testing::Message() << "stale status " << int(staleStatus));
        ASSERT_NO_FATAL_FAILURE(prepare(file.path()));
        page.updateAckStatus = staleStatus;
        page.updateAckEvent.signal();

        ASSERT_NO_FATAL_FAILURE(runTransfer());
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, completedAlert.message);
        EXPECT_TRUE(synth.receivedBytes() == messages);
        expectEachMessageAwaitedItsAck();
    }
}

TEST_F(TransferFixture, CancelInTheProgressWindowStopsTheTransfer)
{
    const auto messages = updateMessages({1, 0x10}, 3, 200);
    const TempFile file(joinMessages(messages));
    synth.behaviour().acks = false;
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    click(page.startUpdateButton);
    ASSERT_TRUE(pumpUntil([&] { return synth.received().size() == 1; }, 5000));
    auto* window = progressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isCurrentlyModal());
    EXPECT_NE(findChild<juce::ProgressBar>(*window), nullptr);
    auto* cancel = findChild<juce::TextButton>(*window, "Cancel");
    ASSERT_NE(cancel, nullptr);

    const auto started = std::chrono::steady_clock::now();
    cancel->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }, 30000));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 3.0) << "cancelled, not timed out";

    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(alerts[0].message, "Update was cancelled");
    EXPECT_EQ(synth.received().size(), 1u);
    EXPECT_EQ(progressWindow(), nullptr);
    EXPECT_FALSE(isOpenInThisProcess(file.path()));
    EXPECT_FALSE(page.startUpdateButton.isEnabled()) << "the page starts over";
}

// The update is sent from the bytes read and checked at load: whatever
// becomes of the file afterwards (removed, replaced, changed in place while
// the update runs, or put aside for a FIFO or a device that never ends a
// read), what reaches the synth is what was checked, and nothing stalls.
TEST_F(TransferFixture, WhatIsSentIsWhatWasCheckedWhateverBecomesOfTheFile)
{
    const auto messages = updateMessages({1, 0x10}, 100, 1000); // beyond the old 64 KB block
    const auto checked = joinMessages(messages);
    const auto replaceBy = [](const std::string& path, const std::function<void(const char*)>& make)
    {
        std::filesystem::remove(path);
        make(path.c_str());
    };
    const struct
    {
        const char* name;
        bool whileRunning;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"removed", false, [](const std::string& path) { std::filesystem::remove(path); }},
        {"replaced by another valid update", false,
         [](const std::string& path)
         {
             const auto other = joinMessages(updateMessages({1, 0x11}, 3, 200));
             juce::File(path).replaceWithData(other.data(), other.size());
         }},
        {"a FIFO in its place", false,
         [&](const std::string& path) { replaceBy(path, [](const char* p) { ::mkfifo(p, 0600); }); }},
        {"a link to /dev/zero in its place", false,
         [&](const std::string& path)
         { replaceBy(path, [](const char* p) { std::filesystem::create_symlink("/dev/zero", p); }); }},
        {"changed in place while it runs", true,
         [&](const std::string& path)
         {
             std::fstream inPlace(path, std::ios::in | std::ios::out | std::ios::binary);
             inPlace.seekp(static_cast<std::streamoff>(checked.size() - 500));
             inPlace.put(static_cast<char>(checked[checked.size() - 500] ^ 0x01));
         }},
    };
    synth.behaviour().ackDelayMs = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TempFile file(checked);
        ASSERT_NO_FATAL_FAILURE(prepare(file.path()));
        if (!c.whileRunning)
            c.change(file.path());
        click(page.startUpdateButton);
        if (c.whileRunning)
        {
            ASSERT_TRUE(pumpUntil([&] { return synth.received().size() >= 2; }, 10000));
            c.change(file.path());
        }
        ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }, 60000)) << "no outcome";
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, completedText);
        EXPECT_TRUE(synth.receivedBytes() == messages) << "not the bytes that were checked";
        EXPECT_FALSE(isOpenInThisProcess(file.path()));
        std::filesystem::remove(file.path());
    }
}

// Every way to stop from the progress window, in the last moments of the wait
// before the end message, with the message thread busy right after it: each
// reaches the end-message gate at once, so the end message never goes. Return
// is no way to stop: a stray Enter leaves the update to complete.
struct WayToStop : TransferFixture, testing::WithParamInterface<int>
{
    // A key as the window's peer hands it on: to the focused component first,
    // which the window makes its Cancel button, then up to the window.
    static void pressKey(juce::AlertWindow& window, int keyCode)
    {
        auto* cancel = findChild<juce::TextButton>(window, "Cancel");
        ASSERT_NE(cancel, nullptr);
        cancel->grabKeyboardFocus();
        ASSERT_TRUE(cancel->hasKeyboardFocus(false));
        ASSERT_NE(window.getPeer(), nullptr);
        window.getPeer()->handleKeyPress(juce::KeyPress(keyCode));
    }
};

TEST_P(WayToStop, FromTheWindowKeepsTheEndMessageBackAndReturnDoesNotStop)
{
    const auto messages = updateMessages({1, 0x10}, 3, 200);
    const TempFile file(joinMessages(messages));
    const struct
    {
        const char* name;
        std::function<void(juce::AlertWindow&)> act;
        bool stops;
    } cases[] = {
        {"Cancel clicked",
         [](juce::AlertWindow& w) { findChild<juce::TextButton>(w, "Cancel")->triggerClick(); }, true},
        {"Escape", [](juce::AlertWindow& w) { pressKey(w, juce::KeyPress::escapeKey); }, true},
        {"the window manager's close request",
         [](juce::AlertWindow& w) { static_cast<juce::Component&>(w).userTriedToCloseWindow(); }, true},
        {"Return", [](juce::AlertWindow& w) { pressKey(w, juce::KeyPress::returnKey); }, false},
    };
    const auto& c = cases[GetParam()];
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(prepare(file.path()));
        const auto acksBefore = page.updateAckCount.load();

        click(page.startUpdateButton);
        // Every data message acknowledged: the worker is in its wait before the end message.
        ASSERT_TRUE(
            pumpUntil([&] { return page.updateAckCount.load() - acksBefore == messages.size() - 1; }, 10000));
        auto* window = progressWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_NE(findChild<juce::TextButton>(*window, "Cancel"), nullptr);
        c.act(*window);
        pumpMessages(1);           // a click is delivered as a message
        juce::Thread::sleep(1500); // longer than the whole wait before the end message

        ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }, 30000));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, c.stops ? cancelledText : completedText);
        EXPECT_EQ(synth.received().size(), c.stops ? messages.size() - 1 : messages.size());
        EXPECT_EQ(progressWindow(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(CancelEscapeCloseReturn, WayToStop, testing::Range(0, 4));

// A stop asked for at once, while the worker still compares the file with the
// checked one: not even the start message may go.
TEST_F(TransferFixture, AStopBeforeTheFirstByteSendsNothing)
{
    // Large enough for the comparison to take a while, and the stop is handled
    // right after the click that starts the worker: it lands during the check.
    const auto messages = updateMessages({1, 0x10}, 4000, updatefile::maxBodySize);
    const TempFile file(joinMessages(messages));
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    bool stoppedWhileRunning = false;
    page.startUpdateButton.triggerClick();
    juce::MessageManager::callAsync(
        [&]
        {
            stoppedWhileRunning = page.transferRunning();
            page.stopTransfer();
        });
    ASSERT_TRUE(pumpUntil([&] { return stoppedWhileRunning; }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }, 10000));
    pumpMessages(300);
    EXPECT_EQ(alerts[0].message, cancelledText);
    EXPECT_TRUE(synth.received().empty()) << "sent after the stop";
}

// The synth's failure comes first, a stop just after it (before the window
// has heard of the end): the failure is what happened, and what is shown.
TEST_F(TransferFixture, AFailureFollowedByAStopIsShownAsTheFailure)
{
    const auto messages = updateMessages({1, 0x10}, 6, 200);
    const TempFile file(joinMessages(messages));
    synth.behaviour().rejectAt = 2;
    synth.behaviour().rejectStatus = 0x03;
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    click(page.startUpdateButton);
    ASSERT_TRUE(pumpUntil([&] { return page.updateAckStatus.load() == 0x03; }, 10000));
    juce::Thread::sleep(200); // the worker takes the failure and ends meanwhile
    page.stopTransfer();
    ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }, 10000));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, errorText("0x03"));
}

TEST_F(TransferFixture, QuittingMidTransferStopsTheWorkerQuietly)
{
    const auto messages = updateMessages({1, 0x10}, 3, 200);
    const TempFile file(joinMessages(messages));
    // The first ack lands after the page has gone.
    synth.behaviour().ackDelayMs = 300;
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    click(page.startUpdateButton);
    ASSERT_TRUE(pumpUntil([&] { return synth.received().size() == 1; }, 5000));
    const auto worker = synth.received()[0].thread;
    ASSERT_NE(progressWindow(), nullptr);

    panel.reset();
    pumpMessages(600);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(progressWindow(), nullptr);
    EXPECT_FALSE(isOpenInThisProcess(file.path()));
    EXPECT_EQ(synth.received().size(), 1u);
    EXPECT_EQ(manager.dispatchTargets().firmwarePage, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return !threadExists(worker); }, 5000)) << "worker thread still alive";
}

namespace
{
bool isEndMessage(const ByteVector& message)
{
    return message.size() > sysex::commandByte && message[sysex::commandByte] == command::firmwareEnd;
}

juce::TextButton* questionButton(QuitQuestion& question, const char* text)
{
    auto* window = question.window();
    return window != nullptr ? findChild<juce::TextButton>(*window, text) : nullptr;
}

// The app's quit question in front of the page: quitting is what shutdown
// does, the main panel going with the window.
struct QuitFixture : TransferFixture
{
    int quits = 0;
    QuitQuestion question{{[this] { return panel != nullptr && page.transferRunning(); },
                           [this]
                           {
                               if (panel != nullptr)
                                   page.stopTransfer();
                           },
                           [this]
                           {
                               ++quits;
                               panel.reset();
                           }}};

    // Lets the synth's last delayed acknowledgement land, so that its timer
    // does not outlive the test.
    void TearDown() override { pumpMessages(100); }

    // Starts an update slow enough to be caught running, and waits for its third message.
    // An update under way: three messages have reached the synth.
    void startSlowUpdate(const TempFile& file)
    {
        synth.behaviour().ackDelayMs = 20;
        ASSERT_NO_FATAL_FAILURE(prepare(file.path()));
        click(page.startUpdateButton);
        ASSERT_TRUE(pumpUntil([&] { return synth.received().size() >= 3; }, 10000));
    }
};
} // namespace

TEST_F(QuitFixture, OutsideAnUpdateQuitsAtOnce)
{
    question.quitRequested();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(question.window(), nullptr);
}

TEST_F(QuitFixture, DuringAnUpdateAsksAboveTheProgressWindowAndKeepUpdatingLetsItComplete)
{
    const auto messages = updateMessages({1, 0x10}, 30, 200);
    const TempFile file(joinMessages(messages));
    ASSERT_NO_FATAL_FAILURE(startSlowUpdate(file));

    question.quitRequested();
    question.quitRequested(); // a second close while it asks
    pumpMessages();
    EXPECT_EQ(quits, 0);
    auto* window = question.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getName(), QuitQuestion::title);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), window) << "the question takes the clicks";
    ASSERT_NE(progressWindow(), nullptr);
    EXPECT_TRUE(progressWindow()->isCurrentlyModal(false)) << "the update's window stays up underneath";
    int questions = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        questions += juce::Desktop::getInstance().getComponent(i)->getName() == QuitQuestion::title;
    EXPECT_EQ(questions, 1);
    ASSERT_NE(questionButton(question, QuitQuestion::quitAnywayText), nullptr);
    auto* keep = questionButton(question, QuitQuestion::keepUpdatingText);
    ASSERT_NE(keep, nullptr);

    // The update goes on while the question shows.
    const auto shownAt = synth.received().size();
    ASSERT_TRUE(pumpUntil([&] { return synth.received().size() > shownAt + 2; }, 10000));

    keep->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }, 60000)) << "no outcome";
    EXPECT_EQ(question.window(), nullptr);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(alerts[0].message, completedText);
    EXPECT_TRUE(synth.receivedBytes() == messages);
}

TEST_F(QuitFixture, QuitAnywayStopsTheUpdateWithoutItsEndMessageAndQuits)
{
    const auto messages = updateMessages({1, 0x10}, 30, 200);
    const TempFile file(joinMessages(messages));
    ASSERT_NO_FATAL_FAILURE(startSlowUpdate(file));
    const auto worker = synth.received()[0].thread;

    question.quitRequested();
    auto* quitAnyway = questionButton(question, QuitQuestion::quitAnywayText);
    ASSERT_NE(quitAnyway, nullptr);
    quitAnyway->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return quits == 1; }, 5000));
    pumpMessages(300); // anything the worker might still send

    EXPECT_EQ(question.window(), nullptr);
    EXPECT_EQ(progressWindow(), nullptr);
    EXPECT_TRUE(alerts.empty()) << "quitting shows no outcome";
    const auto received = synth.receivedBytes();
    EXPECT_LT(received.size(), messages.size());
    EXPECT_TRUE(std::ranges::none_of(received, isEndMessage)) << "the synth was told to take the firmware";
    EXPECT_FALSE(isOpenInThisProcess(file.path()));
    EXPECT_TRUE(pumpUntil([&] { return !threadExists(worker); }, 5000)) << "worker thread still alive";
}

// The worker usually stops before the window's timer looks, so the framework
// reports no cancel; the outcome must still be "cancelled", not "completed".
TEST_F(QuitFixture, AStopAskedForByTheAppEndsAsCancelledWithoutTheEndMessage)
{
    const auto messages = updateMessages({1, 0x10}, 30, 200);
    const TempFile file(joinMessages(messages));
    ASSERT_NO_FATAL_FAILURE(startSlowUpdate(file));

    page.stopTransfer();
    ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }, 5000)) << "no outcome";
    pumpMessages(300); // anything the worker might still send
    EXPECT_EQ(alerts[0].message, cancelledText);
    EXPECT_TRUE(std::ranges::none_of(synth.receivedBytes(), isEndMessage));
    EXPECT_FALSE(page.transferRunning());
}

TEST_F(QuitFixture, AnUpdateEndingWhileItAsksWithdrawsTheQuestion)
{
    const auto messages = updateMessages({1, 0x10}, 10, 200);
    const TempFile file(joinMessages(messages));
    ASSERT_NO_FATAL_FAILURE(startSlowUpdate(file));

    question.quitRequested();
    ASSERT_NE(question.window(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }, 60000)) << "no outcome";
    ASSERT_TRUE(pumpUntil([&] { return question.window() == nullptr; }, 2000));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(alerts[0].message, completedText);

    question.quitRequested();
    EXPECT_EQ(quits, 1) << "with no update the next close quits";
}

// The login manager is asked to hold off sleep for the update's whole life and
// sees its lock closed when the update ends, however it ends; the screensaver
// is off meanwhile.
enum class Ending
{
    completed,
    refusedBySynth,
    cancelled,
    quitAnyway,
};

struct SleepLockFixture : QuitFixture, testing::WithParamInterface<Ending>
{
    PrivateBus bus;
    LoginManagerStandIn loginManager{bus};
};

TEST_P(SleepLockFixture, TheComputerStaysAwakeForExactlyTheUpdate)
{
    const auto messages = updateMessages({1, 0x10}, 20, 200);
    const TempFile file(joinMessages(messages));
    ASSERT_TRUE(loginManager.isServing()) << "no stand-in login manager: is dbus-daemon installed?";
    page.loginManagerBus = bus.address();
    if (GetParam() == Ending::refusedBySynth)
    {
        synth.behaviour().rejectAt = 5;
        synth.behaviour().rejectStatus = 0x03;
    }
    ASSERT_NO_FATAL_FAILURE(startSlowUpdate(file));

    const auto calls = loginManager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"sleep:idle", "Quor Manager",
                                                            "Firmware update in progress", "block"}));
    EXPECT_FALSE(LoginManagerStandIn::released(calls[0])) << "lock let go while the update runs";
    EXPECT_FALSE(juce::Desktop::getInstance().isScreenSaverEnabled());

    switch (GetParam())
    {
    case Ending::cancelled:
        findChild<juce::TextButton>(*progressWindow(), "Cancel")->triggerClick();
        [[fallthrough]];
    case Ending::completed:
    case Ending::refusedBySynth:
        ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }, 60000)) << "no outcome";
        break;
    case Ending::quitAnyway:
        question.quitRequested();
        ASSERT_NE(questionButton(question, QuitQuestion::quitAnywayText), nullptr);
        questionButton(question, QuitQuestion::quitAnywayText)->triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return quits == 1; }, 5000));
        break;
    }
    EXPECT_TRUE(LoginManagerStandIn::released(calls[0])) << "lock still held after the update";
    EXPECT_TRUE(juce::Desktop::getInstance().isScreenSaverEnabled());
    EXPECT_EQ(loginManager.calls().size(), 1u);
    if (!alerts.empty())
    {
        EXPECT_EQ(alerts[0].message, GetParam() == Ending::completed   ? completedText
                                     : GetParam() == Ending::cancelled ? cancelledText
                                                                       : errorText("0x03"));
    }
}

std::string endingName(const testing::TestParamInfo<Ending>& info)
{
    static const char* const names[] = {"completed", "refusedBySynth", "cancelled", "quitAnyway"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(HoweverItEnds, SleepLockFixture,
                         testing::Values(Ending::completed, Ending::refusedBySynth, Ending::cancelled,
                                         Ending::quitAnyway),
                         endingName);

// Without a login manager that grants the lock the update goes on all the same.
TEST(SleepInhibitor, WithoutALoginManagerHoldsNoLockAndSaysNothing)
{
    PrivateBus bus;
    PrivateBus otherBus;
    LoginManagerStandIn refusing(otherBus, true);
    ASSERT_TRUE(refusing.isServing());
    struct Case
    {
        const char* what;
        std::string address;
    };
    const Case cases[] = {
        {"no bus at that address", "unix:path=/nonexistent/quor-bus"},
        {"a bus with no login manager", bus.address()},
        {"a login manager that refuses", otherBus.address()},
        {"an address that is no address", "not-a-transport:"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            SleepInhibitor inhibitor(c.address);
            EXPECT_FALSE(inhibitor.holdsLock());
        }
    }
    EXPECT_EQ(refusing.calls().size(), 1u);
}

// A bus that takes the connection and never answers (not even the greeting
// that registers on it) must not hold up the update: the lock is given up on
// and the update goes on without it.
TEST(SleepInhibitor, AWedgedBusDoesNotHoldUpTheUpdate)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("quor-wedged-bus-" + std::to_string(::getpid()));
    std::filesystem::remove(path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    struct Outcome
    {
        std::atomic<bool> done{false};
        std::atomic<bool> heldLock{false};
    };
    const auto outcome = std::make_shared<Outcome>();
    const auto started = std::chrono::steady_clock::now();
    // On a thread of its own, so that a constructor that blocks fails the test instead of hanging it.
    std::thread(
        [outcome, bus = "unix:path=" + path.string()]
        {
            SleepInhibitor inhibitor(bus);
            outcome->heldLock = inhibitor.holdsLock();
            outcome->done = true;
        })
        .detach();
    while (!outcome->done && std::chrono::steady_clock::now() - started < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(outcome->done) << "still waiting on the bus";
    EXPECT_LT(seconds, 1.0);
    EXPECT_FALSE(outcome->heldLock);
    ::close(listener); // lets the bus thread go
    std::filesystem::remove(path);
}

// The worker's source reads a framework stream in blocks; messages that span
// blocks, and a stream that does not start at 0, must read as from memory.
TEST(StreamByteSource, ReadsFromTheStreamsPositionAsMemoryDoes)
{
    const auto messages = updateMessages({1, 0x10}, 4, 3000);
    const auto file = joinMessages(messages);
    juce::MemoryInputStream stream(file.data(), file.size(), false);
    ASSERT_TRUE(stream.setPosition(static_cast<juce::int64>(messages[0].size())));

    StreamByteSource source(stream, 1000);
    EXPECT_EQ(source.position(), messages[0].size());
    EXPECT_EQ(source.length(), file.size());
    MessageReader reader(source);
    for (std::size_t i = 1; i < messages.size(); ++i)
    {
        ASSERT_EQ(reader.next(), MessageRead::message) << i;
        EXPECT_TRUE(std::ranges::equal(reader.message(), messages[i])) << i;
    }
    EXPECT_EQ(source.position(), file.size());
    EXPECT_EQ(reader.next(), MessageRead::noMessageStart);

    const auto check = checkUpdateFile(source);
    EXPECT_EQ(check.outcome, UpdateFileCheck::accepted);
    EXPECT_EQ(check.version, (FirmwareVersion{1, 0x10}));
}

// The firmware transfer as a person sees it in the app: the session's update
// job under its modal progress window, started from the page's Start Update
// button, against a fake synth that answers on the message thread. What the
// job itself does, with no window, is tested with the session.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/FirmwareUpdatePage.h"
#include "app/QuitQuestion.h"
#include "app/ThessaryEditor.h"
#include "midi/MidiManager.h"
#include "session/QuorSession.h"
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
    QuorSession session;
    MidiManager& manager = session.midiManager();
    FakeSynth synth{manager};
    std::unique_ptr<ThessaryEditor> panel = std::make_unique<ThessaryEditor>(session);
    FirmwareUpdatePage& page = *dynamic_cast<FirmwareUpdatePage*>(panel->tabs->getTabContentComponent(0));
    std::vector<PageAlert> alerts;
    juce::File chosenFile;

    void SetUp() override
    {
        page.showAlert = [this](const PageAlert& alert) { alerts.push_back(alert); };
        page.chooseUpdateFile = [this] { return chosenFile; };
        // Only the transfer's own messages here: asking the synth after a
        // completed update is tested on its own.
        session.aftermath().timing.askingFor = {};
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
        const auto acksBefore = session.ackMailbox().received.load();

        click(page.startUpdateButton);
        // Every data message acknowledged: the worker is in its wait before the end message.
        ASSERT_TRUE(pumpUntil(
            [&] { return session.ackMailbox().received.load() - acksBefore == messages.size() - 1; }, 10000));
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

    // What shutdown does after the window has gone: the session ends the job.
    void waitForTheJobToEnd()
    {
        ASSERT_TRUE(pumpUntil([&] { return !session.updateRunning(); }, 5000)) << "the job did not end";
    }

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
    session.loginManagerBus = bus.address();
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
        ASSERT_NO_FATAL_FAILURE(waitForTheJobToEnd());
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

// The firmware transfer as the session runs it, with no window: the update
// job's thread, the acknowledgement mailbox, the end-message gate and the
// first outcome, against a fake synth that answers on the message thread.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "session/QuorSession.h"
#include "session/SleepInhibitor.h"
#include "support/FakeSynth.h"
#include "support/FirmwareFixtures.h"
#include "support/LoginManagerStandIn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quor;
using namespace quor::fixtures;

namespace
{
void pumpMessages(int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

bool pumpUntil(const std::function<bool()>& condition, int timeOutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeOutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        pumpMessages(10);
    }
    return true;
}

bool threadExists(pid_t thread)
{
    return std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
}

bool isEndMessage(const ByteVector& message)
{
    return message.size() > sysex::commandByte && message[sysex::commandByte] == command::firmwareEnd;
}

// What a listener of the session heard of the transfers.
struct Heard : QuorSession::Listener
{
    int started = 0;
    std::vector<std::uint8_t> outcomes;
    std::vector<std::pair<double, std::string>> progress;

    void updateStarted() override { ++started; }
    void updateProgressed(double fraction, const std::string& status) override
    {
        progress.emplace_back(fraction, status);
    }
    void updateFinished(std::uint8_t outcome) override { outcomes.push_back(outcome); }
};

struct JobFixture : testing::Test
{
    // The synth outlives nothing of the session: declared after it, it goes first.
    std::unique_ptr<QuorSession> owned = std::make_unique<QuorSession>();
    QuorSession& session = *owned;
    FakeSynth synth{session.midiManager()};
    Heard heard;

    JobFixture()
    {
        session.addListener(heard);
        // Only the transfer's own messages here: asking the synth after a
        // completed update is the aftermath's, tested with the page.
        session.aftermath().timing.askingFor = {};
    }
    ~JobFixture() override
    {
        // Lets the synth's last delayed acknowledgement land, so that its timer
        // does not outlive the test.
        pumpMessages(100);
        if (owned != nullptr)
            session.removeListener(heard);
    }

    void accept(const std::string& path)
    {
        const auto check = session.checkUpdateFile(path);
        ASSERT_TRUE(std::holds_alternative<const AcceptedUpdateFile*>(check));
        synth.forget();
        heard = {};
    }

    // Starts the update and waits for its one outcome.
    std::uint8_t run()
    {
        EXPECT_TRUE(session.startUpdate());
        EXPECT_TRUE(pumpUntil([&] { return !heard.outcomes.empty(); }, 60000)) << "no outcome";
        pumpMessages(100); // anything the worker might still send
        EXPECT_EQ(heard.outcomes.size(), 1u);
        EXPECT_FALSE(session.updateRunning());
        return heard.outcomes.empty() ? 0xFF : heard.outcomes[0];
    }

    void expectEachMessageAwaitedItsAck() const
    {
        const auto received = synth.received();
        for (std::size_t i = 0; i < received.size(); ++i)
            EXPECT_EQ(received[i].acksBefore, static_cast<int>(i)) << "message " << i;
    }
};
} // namespace

TEST_F(JobFixture, TheFileArrivesUnchangedInOrderWithProgressOnTheMessageThread)
{
    const auto messages = updateMessages({1, 0x10}, 40, 1000);
    const TempFile file(joinMessages(messages));
    synth.behaviour().ackDelayMs = 15;
    ASSERT_NO_FATAL_FAILURE(accept(file.path()));

    EXPECT_EQ(run(), transfer::completed);
    EXPECT_EQ(heard.started, 1);
    EXPECT_TRUE(synth.receivedBytes() == messages) << "messages sent differ from the file's";
    expectEachMessageAwaitedItsAck();
    const auto worker = synth.received()[0].thread;
    EXPECT_NE(worker, gettid()) << "sent from the message thread";

    ASSERT_FALSE(heard.progress.empty());
    double lastFraction = 0.0;
    for (const auto& [fraction, status] : heard.progress)
    {
        EXPECT_GE(fraction, lastFraction);
        EXPECT_LE(fraction, 1.0);
        lastFraction = fraction;
        EXPECT_TRUE(status == "Opening Firmware Update File" || status.ends_with(" kBytes")) << status;
    }
    EXPECT_GT(lastFraction, 0.0) << "progress never moved";
}

// What each fault of the synth ends in: its code, the messages up to the
// fault, and never the end message after a fault.
TEST_F(JobFixture, EachFaultOfTheSynthEndsInItsCodeBeforeTheEndMessage)
{
    const auto messages = updateMessages({1, 0x10}, 6, 200);
    const TempFile file(joinMessages(messages));
    const struct
    {
        const char* what;
        std::function<void(FakeSynth::Behaviour&)> fault;
        std::uint8_t code;
        std::size_t sent; // 0: some, fewer than all
    } cases[] = {
        {"an error status at message 2",
         [](auto& b)
         {
             b.rejectAt = 2;
             b.rejectStatus = 0x03;
         },
         0x03, 3},
        {"every ack twice", [](auto& b) { b.duplicateAcks = true; }, transfer::unexpectedAcknowledgement, 0},
        {"silent", [](auto& b) { b.acks = false; }, transfer::noAcknowledgement, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        synth.behaviour() = {};
        c.fault(synth.behaviour());
        ASSERT_NO_FATAL_FAILURE(accept(file.path()));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run(), c.code);
        const auto received = synth.receivedBytes();
        EXPECT_TRUE(std::ranges::none_of(received, isEndMessage));
        EXPECT_TRUE(std::equal(received.begin(), received.end(), messages.begin()))
            << "not the file's messages";
        if (c.sent > 0)
            EXPECT_EQ(received.size(), c.sent);
        else
            EXPECT_LT(received.size(), messages.size());
        if (c.code == transfer::noAcknowledgement)
        {
            const auto seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            EXPECT_GE(seconds, 3.0);
            EXPECT_LE(seconds, 30.0);
        }
    }
}

TEST_F(JobFixture, AnAckInTheMailboxBeforeTheTransferDoesNotCount)
{
    const auto messages = updateMessages({1, 0x10}, 3, 200);
    const TempFile file(joinMessages(messages));
    // Late enough that a message sent on the stale ack goes out before the real one.
    synth.behaviour().ackDelayMs = 100;
    for (std::uint8_t staleStatus : {0x00, 0x03})
    {
        SCOPED_TRACE(testing::Message() << "stale status " << int(staleStatus));
        ASSERT_NO_FATAL_FAILURE(accept(file.path()));
        session.ackMailbox().post(staleStatus);
        EXPECT_EQ(run(), transfer::completed);
        EXPECT_TRUE(synth.receivedBytes() == messages);
        expectEachMessageAwaitedItsAck();
    }
}

// The update is sent from the bytes read and checked when the file was
// accepted: whatever becomes of the file afterwards, what reaches the synth
// is what was checked, and nothing stalls.
TEST_F(JobFixture, WhatIsSentIsWhatWasCheckedWhateverBecomesOfTheFile)
{
    const auto messages = updateMessages({1, 0x10}, 100, 1000);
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
             std::ofstream(path, std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(other.data()),
                        static_cast<std::streamsize>(other.size()));
         }},
        {"a FIFO in its place", false,
         [&](const std::string& path) { replaceBy(path, [](const char* p) { ::mkfifo(p, 0600); }); }},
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
        ASSERT_NO_FATAL_FAILURE(accept(file.path()));
        if (!c.whileRunning)
            c.change(file.path());
        ASSERT_TRUE(session.startUpdate());
        if (c.whileRunning)
        {
            ASSERT_TRUE(pumpUntil([&] { return synth.received().size() >= 2; }, 10000));
            c.change(file.path());
        }
        ASSERT_TRUE(pumpUntil([&] { return !heard.outcomes.empty(); }, 60000)) << "no outcome";
        EXPECT_EQ(heard.outcomes[0], transfer::completed);
        EXPECT_TRUE(synth.receivedBytes() == messages) << "not the bytes that were checked";
        std::filesystem::remove(file.path());
    }
}

// The gate: a stop while the worker still compares the file sends nothing; a
// stop that comes after the synth's failure leaves the failure as the
// outcome; a second start while one runs is refused.
TEST_F(JobFixture, AStopGoesThroughTheGateAndTheFirstOutcomeStands)
{
    {
        SCOPED_TRACE("a stop before the first byte");
        const TempFile big(joinMessages(updateMessages({1, 0x10}, 4000, updatefile::maxBodySize)));
        ASSERT_NO_FATAL_FAILURE(accept(big.path()));
        ASSERT_TRUE(session.startUpdate());
        EXPECT_FALSE(session.startUpdate()) << "a second transfer beside the first";
        EXPECT_TRUE(session.requestStop()) << "the end message was not held back";
        EXPECT_TRUE(session.requestStop()) << "a second stop holds as well";
        ASSERT_TRUE(pumpUntil([&] { return !heard.outcomes.empty(); }, 10000));
        pumpMessages(300);
        EXPECT_EQ(heard.outcomes, std::vector<std::uint8_t>{transfer::cancelled});
        EXPECT_TRUE(synth.received().empty()) << "sent after the stop";
    }
    {
        SCOPED_TRACE("a failure, then a stop");
        const TempFile file(joinMessages(updateMessages({1, 0x10}, 6, 200)));
        synth.behaviour().rejectAt = 2;
        synth.behaviour().rejectStatus = 0x03;
        ASSERT_NO_FATAL_FAILURE(accept(file.path()));
        ASSERT_TRUE(session.startUpdate());
        ASSERT_TRUE(pumpUntil([&] { return session.ackMailbox().latestStatus.load() == 0x03; }, 10000));
        juce::Thread::sleep(200); // the worker takes the failure and ends meanwhile
        session.requestStop();
        ASSERT_TRUE(pumpUntil([&] { return !heard.outcomes.empty(); }, 10000));
        EXPECT_EQ(heard.outcomes, std::vector<std::uint8_t>{0x03});
    }
    EXPECT_FALSE(session.requestStop()) << "with nothing running";
}

TEST_F(JobFixture, NoUpdateStartsWithoutAnAcceptedFileAndARefusedFileKeepsTheAcceptedOne)
{
    EXPECT_FALSE(session.startUpdate());
    EXPECT_EQ(heard.started, 0);

    const TempFile good(joinMessages(updateMessages({1, 0x10}, 3, 200)));
    const TempFile empty(ByteVector{});
    ASSERT_NO_FATAL_FAILURE(accept(good.path()));
    const auto refused = session.checkUpdateFile(empty.path());
    ASSERT_TRUE(std::holds_alternative<QuorSession::FileRefused>(refused));
    EXPECT_EQ(std::get<QuorSession::FileRefused>(refused).text,
              "That doesn't appear to be a Quor Update File.\nThe file is empty.\n\nPlease check the file "
              "you're selecting is correct.");
    const auto missing = session.checkUpdateFile(good.path() + ".gone");
    ASSERT_TRUE(std::holds_alternative<QuorSession::FileRefused>(missing));
    EXPECT_EQ(std::get<QuorSession::FileRefused>(missing).text, "Could not open specified file");
    ASSERT_NE(session.acceptedFile(), nullptr);
    EXPECT_EQ(session.acceptedFile()->path, good.path());
    EXPECT_EQ(session.acceptedFile()->version, (FirmwareVersion{1, 0x10}));
}

// Quitting mid-transfer: the session goes while the worker waits for an
// acknowledgement; the worker stops, is waited for, and nothing more is sent.
TEST_F(JobFixture, ASessionClosedMidTransferStopsItsWorkerWithoutTheEndMessage)
{
    const auto messages = updateMessages({1, 0x10}, 3, 200);
    const TempFile file(joinMessages(messages));
    synth.behaviour().ackDelayMs = 300; // the first ack lands after the session has gone
    ASSERT_NO_FATAL_FAILURE(accept(file.path()));
    ASSERT_TRUE(session.startUpdate());
    ASSERT_TRUE(pumpUntil([&] { return synth.received().size() == 1; }, 5000));
    const auto worker = synth.received()[0].thread;

    session.removeListener(heard);
    owned.reset();
    EXPECT_FALSE(threadExists(worker)) << "the worker outlived its session";
    pumpMessages(600);
    EXPECT_EQ(synth.received().size(), 1u);
    EXPECT_TRUE(heard.outcomes.empty());
}

// The login manager is asked to hold off sleep for the job's whole life, and
// sees its lock closed when the job ends, however it ends.
TEST_F(JobFixture, TheComputerStaysAwakeForExactlyTheJob)
{
    PrivateBus bus;
    LoginManagerStandIn loginManager{bus};
    ASSERT_TRUE(loginManager.isServing()) << "no stand-in login manager: is dbus-daemon installed?";
    session.loginManagerBus = bus.address();
    const TempFile file(joinMessages(updateMessages({1, 0x10}, 20, 200)));
    synth.behaviour().ackDelayMs = 20;
    for (bool stopped : {false, true})
    {
        SCOPED_TRACE(stopped ? "stopped" : "completed");
        ASSERT_NO_FATAL_FAILURE(accept(file.path()));
        const auto callsBefore = loginManager.calls().size();
        ASSERT_TRUE(session.startUpdate());
        ASSERT_TRUE(pumpUntil([&] { return synth.received().size() >= 3; }, 10000));
        const auto calls = loginManager.calls();
        ASSERT_EQ(calls.size(), callsBefore + 1);
        EXPECT_EQ(calls.back().arguments, (std::vector<std::string>{"sleep:idle", "Quor Manager",
                                                                    "Firmware update in progress", "block"}));
        EXPECT_TRUE(session.holdsSleepLock());
        EXPECT_FALSE(LoginManagerStandIn::released(calls.back())) << "lock let go while the update runs";
        if (stopped)
            session.requestStop();
        ASSERT_TRUE(pumpUntil([&] { return !heard.outcomes.empty(); }, 60000)) << "no outcome";
        EXPECT_EQ(heard.outcomes[0], stopped ? transfer::cancelled : transfer::completed);
        EXPECT_TRUE(LoginManagerStandIn::released(calls.back())) << "lock still held after the update";
    }
}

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

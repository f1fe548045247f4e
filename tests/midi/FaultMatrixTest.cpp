// Faults of the synth and of the link during a firmware update, on real ports
// of the system's MIDI service: the app's manager, main panel, firmware page
// and worker with its progress window, against a synth stand-in made of
// framework virtual ports. Each fault is judged by the alert the user sees and
// by what reached the synth.

#include <gtest/gtest.h>

#include "app/FirmwareUpdatePage.h"
#include "app/QuitQuestion.h"
#include "app/ThessaryEditor.h"
#include "core/SynthState.h"
#include "core/SysExWriters.h"
#include "midi/MidiManager.h"
#include "session/QuorSession.h"
#include "support/FakeSynth.h"
#include "support/FirmwareFixtures.h"
#include "support/TransferWindow.h"
#include "support/VirtualPorts.h"

#include "ReplySender.h"
#include "SimSynth.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include <sys/stat.h>

using namespace quor;
using namespace quor::fixtures;

namespace
{
using Clock = std::chrono::steady_clock;

void overwrite(const std::string& path, const ByteVector& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
}

bool isFirmwareMessage(const ByteVector& m)
{
    return m.size() > 4 && (m[4] == command::firmwareStart || m[4] == 0x17 || m[4] == command::firmwareEnd);
}

// The synth's side of the link: the simulator's synth (SimSynth) behind a
// virtual input the app sends to and a virtual output it answers from, plus
// a second output standing for another device. Answers leave from the
// simulator's sending thread, after their delay, so that the app can be
// caught running ahead of them.
class SynthStandIn : public juce::MidiInputCallback
{
public:
    struct Behaviour
    {
        bool acks = true;
        // The firmware message (0 = start) whose acknowledgement carries rejectStatus.
        int rejectAt = -1;
        std::uint8_t rejectStatus = 0;
        // Firmware messages from this one on are not acknowledged.
        int silentFrom = -1;
        int copiesOfEachAck = 1;
        int ackDelayMs = 0;
        // A slot dump goes out ahead of each acknowledgement.
        bool slotDumps = false;
    };

    struct Received
    {
        ByteVector bytes;
        // Firmware messages whose acknowledgement had left when this one arrived.
        int acked;
    };

    SynthStandIn()
        : inName(uniqueName("Fault Synth In")), outName(uniqueName("Fault Synth Out")),
          otherName(uniqueName("Fault Other Out"))
    {
        input = juce::MidiInput::createNewDevice(inName, this);
        output = juce::MidiOutput::createNewDevice(outName);
        other = juce::MidiOutput::createNewDevice(otherName);
        if (output != nullptr)
            replies = std::make_unique<sim::ReplySender>(
                [this](Bytes message)
                {
                    sendOn(*output, ByteVector(message.begin(), message.end()));
                    if (message[sysex::commandByte] == command::firmwareAck)
                        ++acksSent;
                },
                false);
        if (input != nullptr)
            input->start();
    }

    ~SynthStandIn() override
    {
        removeInput();
        replies.reset();
    }

    bool isOpen() const { return input != nullptr && output != nullptr && other != nullptr; }

    // The synth's input port disappears from the system.
    void removeInput()
    {
        std::unique_ptr<juce::MidiInput> gone;
        {
            const std::lock_guard guard(lock);
            gone = std::move(input);
        }
        if (gone != nullptr)
            gone->stop();
    }

    void send(const ByteVector& m) { sendOn(*output, m); }
    void sendFromOther(const ByteVector& m) { sendOn(*other, m); }

    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override
    {
        const ByteVector bytes(message.getRawData(), message.getRawData() + message.getRawDataSize());
        const std::lock_guard guard(lock);
        log.push_back({bytes, acksSent.load() / std::max(1, behaviour.copiesOfEachAck)});
        auto response = synth.receive(bytes);
        if (replies != nullptr && !response.messages.empty())
            replies->post(std::move(response.messages), response.delay);
    }

    std::vector<Received> received()
    {
        const std::lock_guard guard(lock);
        return log;
    }
    std::vector<ByteVector> firmwareReceived()
    {
        std::vector<ByteVector> firmware;
        for (const auto& r : received())
            if (isFirmwareMessage(r.bytes))
                firmware.push_back(r.bytes);
        return firmware;
    }
    void forget()
    {
        const std::lock_guard guard(lock);
        log.clear();
        acksSent = 0;
    }

    void setBehaviour(const std::function<void(Behaviour&)>& change)
    {
        const std::lock_guard guard(lock);
        change(behaviour);
        // Counted within each update, from 1 for its start message.
        sim::FaultSettings faults;
        faults.eachUpdate = true;
        const auto from = [](int index) { return index >= 0 ? static_cast<std::size_t>(index) + 1 : 0; };
        faults.unacknowledgedFrom = behaviour.acks ? from(behaviour.silentFrom) : 1;
        faults.failAt = from(behaviour.rejectAt);
        faults.failStatus = behaviour.rejectStatus;
        faults.ackCopies = static_cast<std::size_t>(std::max(1, behaviour.copiesOfEachAck));
        faults.ackDelay = std::chrono::milliseconds(behaviour.ackDelayMs);
        faults.slotDumpBeforeAck = behaviour.slotDumps;
        synth.setFaults(faults);
    }
    juce::String inName, outName, otherName;

private:
    // The synth's answers and a test's messages by hand take turns: a port's
    // sendMessageNow is not safe from two threads at once.
    void sendOn(juce::MidiOutput& port, const ByteVector& m)
    {
        const std::lock_guard guard(sending);
        port.sendMessageNow(juce::MidiMessage(m.data(), static_cast<int>(m.size())));
    }

    std::mutex sending;
    std::mutex lock;
    Behaviour behaviour;       // under lock
    sim::SimSynth synth;       // under lock
    std::vector<Received> log; // under lock
    std::atomic<int> acksSent{0};
    std::unique_ptr<juce::MidiInput> input;
    std::unique_ptr<juce::MidiOutput> output, other;
    std::unique_ptr<sim::ReplySender> replies; // the only one that sends on output
};

// The manager's output port, passing everything on and keeping count of the
// messages the port could not take whole.
class CountingPort : public MidiSendPort
{
public:
    explicit CountingPort(std::unique_ptr<MidiSendPort> portToUse) : port(std::move(portToUse)) {}
    bool send(Bytes message) override
    {
        const bool taken = port->send(message);
        if (!taken)
            ++refused;
        return taken;
    }

    std::atomic<int> refused{0};

private:
    std::unique_ptr<MidiSendPort> port;
};

struct FaultMatrix : testing::Test
{
    std::unique_ptr<SynthStandIn> synth;
    std::unique_ptr<QuorSession> session;
    MidiManager* manager = nullptr; // the session's
    std::unique_ptr<ThessaryEditor> panel;
    FirmwareUpdatePage* page = nullptr;
    std::vector<PageAlert> alerts;
    juce::File chosenFile;
    bool needsDisplay = true; // for the worker's progress window

    void SetUp() override
    {
        if (needsDisplay && std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "the progress window needs an X display; run under tools/with-display.sh";
        synth = std::make_unique<SynthStandIn>();
        if (!synth->isOpen() || midiInputNames().indexOf(synth->outName) < 0)
            GTEST_SKIP() << "no MIDI service here; run through tests/env/midi-env";
        ASSERT_NO_FATAL_FAILURE(buildPanel());
        ASSERT_NO_FATAL_FAILURE(chooseSynthPorts());
    }

    void buildPanel()
    {
        session = std::make_unique<QuorSession>();
        // Only the transfer's own messages here: asking the synth after a
        // completed update is tested end to end.
        session->aftermath().timing.askingFor = {};
        manager = &session->midiManager();
        panel = std::make_unique<ThessaryEditor>(*session);
        page = dynamic_cast<FirmwareUpdatePage*>(panel->tabs->getTabContentComponent(0));
        ASSERT_NE(page, nullptr);
        page->showAlert = [this](const PageAlert& alert) { alerts.push_back(alert); };
        page->chooseUpdateFile = [this] { return chosenFile; };
        pumpMessages(200); // the panel's own port choices land first
    }

    // Picks the synth's ports in the boxes as a user does: by what they show.
    void chooseSynthPorts()
    {
        auto pick = [](juce::ComboBox& box, const juce::String& name)
        {
            for (int i = 0; i < box.getNumItems(); ++i)
                if (box.getItemText(i) == name)
                    box.setSelectedItemIndex(i, juce::sendNotificationSync);
            ASSERT_EQ(box.getText(), name);
        };
        ASSERT_NO_FATAL_FAILURE(pick(panel->midiInputBox, synth->outName));
        ASSERT_NO_FATAL_FAILURE(pick(panel->midiOutputBox, synth->inName));
        ASSERT_TRUE(manager->isListening());
        ASSERT_NE(manager->midiOutput, nullptr);
    }

    void TearDown() override
    {
        // A transfer still running stops with the session, before the ports go.
        panel.reset();
        pumpMessages(50);
        session.reset();
        manager = nullptr;
        synth.reset();
        pumpMessages(50);
    }

    // Steps 1 to 4, the stand-in answering the system information request.
    void openStep5()
    {
        for (juce::Button* button : std::initializer_list<juce::Button*>{
                 &page->startProcessButton, &page->step1Confirm, &page->step2Confirm, &page->step3Confirm,
                 &page->getSystemInfoButton})
        {
            button->triggerClick();
            pumpMessages();
        }
        ASSERT_TRUE(pumpUntil([&] { return page->loadFileButton.isEnabled(); }, 5000)) << "no system info";
    }

    // Steps 1 to 6.
    void prepare(const std::string& path)
    {
        ASSERT_NO_FATAL_FAILURE(openStep5());
        chosenFile = juce::File(path);
        page->loadFileButton.triggerClick();
        pumpMessages();
        page->step6Confirm.triggerClick();
        pumpMessages();
        ASSERT_TRUE(page->startUpdateButton.isEnabled());
        pumpMessages(100);
        synth->forget();
        alerts.clear();
    }

    void start()
    {
        page->startUpdateButton.triggerClick();
        pumpMessages();
    }

    // Waits for the outcome; the seconds it took from now.
    double awaitOutcome(int timeOutMs = 30000)
    {
        const auto began = Clock::now();
        EXPECT_TRUE(pumpUntil([&] { return !alerts.empty(); }, timeOutMs)) << "no outcome";
        pumpMessages(300); // anything the worker might still send
        return std::chrono::duration<double>(Clock::now() - began).count();
    }

    void expectAlert(const juce::String& message)
    {
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Firmware Update");
        EXPECT_EQ(alerts[0].message, message);
        EXPECT_EQ(progressWindow(), nullptr);
    }
};
} // namespace

TEST_F(FaultMatrix, EveryResultCodeShowsItsAlertAndSendsOnlyWhatItShould)
{
    const auto messages = updateMessages({1, 0x10}, 6, 700);
    enum class Change
    {
        none,
        removed,
        replacedByAnotherUpdate,
        strayByteAfterSecondData,
        unterminatedThirdMessage,
        // Opening or reading these stalls or never ends: none may freeze the app.
        replacedByFifo,
        symlinkToDevZero
    };
    struct Case
    {
        const char* what;
        SynthStandIn::Behaviour behaviour;
        Change change;
        bool clickCancel;
        juce::String alert;
        std::size_t sent; // leading messages of the file that arrived
    };
    SynthStandIn::Behaviour silent;
    silent.acks = false;
    SynthStandIn::Behaviour rejectThird;
    rejectThird.rejectAt = 2;
    rejectThird.rejectStatus = 0x05;
    const Case cases[] = {
        {"0x00 completed", {}, Change::none, false, completedText, messages.size()},
        {"0xFA cancel clicked", silent, Change::none, true, cancelledText, 1},
        // The file changed between loading and Start Update: the bytes checked at load go, whole.
        {"file removed", {}, Change::removed, false, completedText, messages.size()},
        {"replaced by another valid update",
         {},
         Change::replacedByAnotherUpdate,
         false,
         completedText,
         messages.size()},
        {"stray byte written in",
         {},
         Change::strayByteAfterSecondData,
         false,
         completedText,
         messages.size()},
        {"unterminated body written in",
         {},
         Change::unterminatedThirdMessage,
         false,
         completedText,
         messages.size()},
        {"replaced by a FIFO", {}, Change::replacedByFifo, false, completedText, messages.size()},
        {"a symlink to /dev/zero", {}, Change::symlinkToDevZero, false, completedText, messages.size()},
        {"0xFE synth silent", silent, Change::none, false, errorText("0xfe"), 1},
        {"synth status 0x05 on the third", rejectThird, Change::none, false, errorText("0x05"), 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto file = std::make_unique<TempFile>(joinMessages(messages));
        const auto path = file->path();
        synth->setBehaviour([&](SynthStandIn::Behaviour& b) { b = c.behaviour; });
        ASSERT_NO_FATAL_FAILURE(prepare(path));

        switch (c.change)
        {
        case Change::none:
            break;
        case Change::removed:
            file.reset();
            break;
        case Change::replacedByAnotherUpdate:
        {
            auto other = updateMessages({1, 0x10}, 2, 700);
            other.front() = startMessage({1, 0x11});
            overwrite(path, joinMessages(other));
            break;
        }
        case Change::strayByteAfterSecondData:
        {
            auto changed = joinMessages(std::vector<ByteVector>(messages.begin(), messages.begin() + 3));
            changed.push_back(0x00);
            const auto rest = joinMessages(std::vector<ByteVector>(messages.begin() + 3, messages.end()));
            changed.insert(changed.end(), rest.begin(), rest.end());
            overwrite(path, changed);
            break;
        }
        case Change::unterminatedThirdMessage:
        {
            auto changed = joinMessages(std::vector<ByteVector>(messages.begin(), messages.begin() + 2));
            changed.push_back(0xF0);
            changed.insert(changed.end(), updatefile::transferBufferSize, 0x11);
            changed.push_back(0xF7);
            const auto rest = joinMessages(std::vector<ByteVector>(messages.begin() + 2, messages.end()));
            changed.insert(changed.end(), rest.begin(), rest.end());
            overwrite(path, changed);
            break;
        }
        case Change::replacedByFifo:
            std::filesystem::remove(path);
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case Change::symlinkToDevZero:
            std::filesystem::remove(path);
            std::filesystem::create_symlink("/dev/zero", path);
            break;
        }

        start();
        if (c.clickCancel)
        {
            ASSERT_TRUE(pumpUntil([&] { return synth->firmwareReceived().size() == 1; }, 5000));
            auto* window = progressWindow();
            ASSERT_NE(window, nullptr);
            auto* cancel = findChild<juce::TextButton>(*window, "Cancel");
            ASSERT_NE(cancel, nullptr);
            cancel->triggerClick();
            EXPECT_LT(awaitOutcome(), 3.0) << "cancelled, not timed out";
        }
        else
            EXPECT_LT(awaitOutcome(), 10.0) << "stalled";

        ASSERT_NO_FATAL_FAILURE(expectAlert(c.alert));
        EXPECT_TRUE(
            synth->firmwareReceived() ==
            std::vector<ByteVector>(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(c.sent)))
            << "sent " << synth->firmwareReceived().size() << " messages";
    }
}

// The file is edited in place while the transfer runs: the update is sent
// from the bytes checked at load, so it goes on whole as they were.
TEST_F(FaultMatrix, FileChangedDuringTheTransferSendsTheCheckedBytes)
{
    const auto messages = updateMessages({1, 0x10}, 80, 1000); // beyond the worker's 64 KB block
    const auto checked = joinMessages(messages);
    const TempFile file(checked);
    synth->setBehaviour([](SynthStandIn::Behaviour& b) { b.ackDelayMs = 5; });
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    start();
    ASSERT_TRUE(pumpUntil([&] { return synth->firmwareReceived().size() >= 2; }, 5000));
    {
        std::fstream inPlace(file.path(), std::ios::in | std::ios::out | std::ios::binary);
        inPlace.seekp(static_cast<std::streamoff>(checked.size() - 300));
        inPlace.put(static_cast<char>(checked[checked.size() - 300] ^ 0x01));
        ASSERT_TRUE(inPlace.good());
    }
    awaitOutcome();
    ASSERT_NO_FATAL_FAILURE(expectAlert(completedText));
    EXPECT_TRUE(synth->firmwareReceived() == messages);
}

// A body byte from 0x80 up would end the SysEx at every receiver: such a file
// is refused when it is loaded, and nothing of it is ever sent.
TEST_F(FaultMatrix, ABodyByteAbove7FIsRefusedAtLoad)
{
    auto messages = updateMessages({1, 0x10}, 6, 700);
    messages[3][500] = 0x80;
    const TempFile file(joinMessages(messages));
    ASSERT_NO_FATAL_FAILURE(openStep5());
    synth->forget();
    chosenFile = juce::File(file.path());
    page->loadFileButton.triggerClick();
    pumpMessages();

    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "File Chooser");
    EXPECT_TRUE(alerts[0].message.startsWith("That doesn't appear to be a Quor Update File."));
    EXPECT_FALSE(page->step6Confirm.isVisible());
    page->startUpdateButton.triggerClick(); // disabled: does nothing
    pumpMessages(300);
    EXPECT_EQ(progressWindow(), nullptr);
    EXPECT_TRUE(synth->firmwareReceived().empty());
}

// A stop from the progress window in the last moments before the end message,
// with the message thread busy right after it, so that a check on a timer's
// tick would come too late: the end message must still be kept back. A click
// on Cancel and the window manager's close request (Alt+F4 on the window) alike.
TEST_F(FaultMatrix, AStopAtTheLastMomentKeepsTheEndMessageBack)
{
    const auto messages = updateMessages({1, 0x10}, 3, 300);
    const TempFile file(joinMessages(messages));
    const struct
    {
        const char* what;
        std::function<void(juce::AlertWindow&)> stop;
    } cases[] = {
        {"Cancel clicked",
         [](juce::AlertWindow& w)
         {
             auto* cancel = findChild<juce::TextButton>(w, "Cancel");
             ASSERT_NE(cancel, nullptr);
             cancel->triggerClick();
         }},
        {"the window manager's close request",
         [](juce::AlertWindow& w) { static_cast<juce::Component&>(w).userTriedToCloseWindow(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(prepare(file.path()));
        const auto acksBefore = session->ackMailbox().received.load();

        start();
        ASSERT_TRUE(pumpUntil(
            [&] { return session->ackMailbox().received.load() - acksBefore == messages.size() - 1; }, 5000));
        auto* window = progressWindow();
        ASSERT_NE(window, nullptr);
        c.stop(*window);
        pumpMessages(1);           // a click is delivered as a message
        juce::Thread::sleep(1500); // longer than the whole wait before the end message

        awaitOutcome();
        ASSERT_NO_FATAL_FAILURE(expectAlert(cancelledText));
        EXPECT_EQ(synth->firmwareReceived().size(), messages.size() - 1) << "the end message went out";
    }
}

// Cancel at once, while the worker still makes sure that what it is about to
// send is the file that was checked: nothing reaches the synth, not even the
// start message. The file is large enough for that check to take a while.
TEST_F(FaultMatrix, CancelBeforeTheFirstByteSendsNothing)
{
    const auto messages = updateMessages({1, 0x10}, 4000, updatefile::maxBodySize);
    const TempFile file(joinMessages(messages));
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    // The click on Cancel is handled right after the one that starts the worker.
    bool clicked = false;
    page->startUpdateButton.triggerClick();
    juce::MessageManager::callAsync(
        [&]
        {
            if (auto* window = progressWindow())
                if (auto* cancel = findChild<juce::TextButton>(*window, "Cancel"))
                {
                    cancel->triggerClick();
                    clicked = true;
                }
        });
    ASSERT_TRUE(pumpUntil([&] { return clicked; }, 5000)) << "no Cancel to click";
    EXPECT_LT(awaitOutcome(), 3.0) << "cancelled, not timed out";
    ASSERT_NO_FATAL_FAILURE(expectAlert(cancelledText));
    EXPECT_TRUE(synth->firmwareReceived().empty())
        << synth->firmwareReceived().size() << " messages went after Cancel";
}

// Closing the app while an update runs asks first. Keep updating: the update
// completes whole. Quit anyway: the app goes without an outcome, the messages
// up to then have arrived and the end message never does.
TEST_F(FaultMatrix, QuitDuringATransferAsksAndQuitAnywayHoldsBackTheEndMessage)
{
    const auto messages = updateMessages({1, 0x10}, 20, 700);
    const TempFile file(joinMessages(messages));
    synth->setBehaviour([](SynthStandIn::Behaviour& b) { b.ackDelayMs = 20; });
    int quits = 0;
    QuitQuestion question({[&] { return panel != nullptr && page->transferRunning(); },
                           [&]
                           {
                               if (panel != nullptr)
                                   page->stopTransfer();
                           },
                           [&]
                           {
                               ++quits;
                               panel.reset(); // what shutdown does
                           }});
    const auto clickInQuestion = [&](const char* text)
    {
        ASSERT_NE(question.window(), nullptr) << "no question";
        auto* button = findChild<juce::TextButton>(*question.window(), text);
        ASSERT_NE(button, nullptr) << "no button " << text;
        button->triggerClick();
    };

    for (const bool quitAnyway : {false, true})
    {
        SCOPED_TRACE(quitAnyway ? "quit anyway" : "keep updating");
        ASSERT_NO_FATAL_FAILURE(prepare(file.path()));
        start();
        ASSERT_TRUE(pumpUntil([&] { return synth->firmwareReceived().size() >= 3; }, 10000));
        question.quitRequested();
        ASSERT_NO_FATAL_FAILURE(
            clickInQuestion(quitAnyway ? QuitQuestion::quitAnywayText : QuitQuestion::keepUpdatingText));
        if (!quitAnyway)
        {
            awaitOutcome();
            ASSERT_NO_FATAL_FAILURE(expectAlert(completedText));
            EXPECT_TRUE(synth->firmwareReceived() == messages);
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] { return quits == 1; }, 5000));
        const auto atQuit = synth->firmwareReceived().size();
        pumpMessages(500); // anything the worker might still send
        EXPECT_TRUE(alerts.empty());
        EXPECT_EQ(progressWindow(), nullptr);
        const auto received = synth->firmwareReceived();
        EXPECT_EQ(received.size(), atQuit) << "messages arrived after the quit";
        ASSERT_LT(received.size(), messages.size());
        EXPECT_TRUE(std::equal(received.begin(), received.end(), messages.begin()));
        std::cout << "[ observed ] quit during a transfer: " << received.size() << " of " << messages.size()
                  << " messages arrived, no end message\n";
    }
}

TEST_F(FaultMatrix, SynthPortVanishingMidTransferEndsWithAnErrorSoon)
{
    const auto messages = updateMessages({1, 0x10}, 6, 700);
    const TempFile file(joinMessages(messages));
    synth->setBehaviour([](SynthStandIn::Behaviour& b) { b.silentFrom = 3; });
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));
    auto counting = std::make_unique<CountingPort>(std::move(manager->midiOutput));
    auto& port = *counting;
    manager->midiOutput = std::move(counting); // no send runs now

    start();
    ASSERT_TRUE(pumpUntil([&] { return synth->firmwareReceived().size() == 4; }, 5000));
    // The port goes while the worker waits; the ack then lets it send into nothing.
    synth->removeInput();
    const auto began = Clock::now();
    synth->send(firmwareAck(0x00));
    awaitOutcome(20000);
    const auto seconds = std::chrono::duration<double>(Clock::now() - began).count();
    EXPECT_LT(seconds, 6.0) << "the app hung on a vanished port";
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Firmware Update");
    EXPECT_TRUE(alerts[0].message.startsWith("Sorry, there was an error")) << alerts[0].message;
    std::cout << "[ observed ] vanished port: \"" << alerts[0].message.replace("\n", " ") << "\" after "
              << seconds << " s; arrived " << synth->firmwareReceived().size() << ", refused by the port "
              << port.refused.load() << "\n";
    EXPECT_EQ(progressWindow(), nullptr);
}

// Every data message went and was acknowledged, but the port goes before the
// end message, which alone has the synth take the firmware.
TEST_F(FaultMatrix, SynthPortVanishingBeforeTheEndMessageIsNoCompletedUpdate)
{
    const auto messages = updateMessages({1, 0x10}, 3, 300);
    const TempFile file(joinMessages(messages));
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    start();
    ASSERT_TRUE(pumpUntil([&] { return synth->firmwareReceived().size() == messages.size() - 1; }, 5000));
    synth->removeInput(); // while the worker waits for a quiet link
    awaitOutcome(20000);
    ASSERT_NO_FATAL_FAILURE(expectAlert(errorText("0xf8")));
    EXPECT_EQ(progressWindow(), nullptr);
}

TEST_F(FaultMatrix, AcksFromAnotherPortOrDeviceDoNotAdvanceTheTransfer)
{
    const auto messages = updateMessages({1, 0x10}, 4, 300);
    const TempFile file(joinMessages(messages));
    synth->setBehaviour([](SynthStandIn::Behaviour& b) { b.silentFrom = 2; });
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    start();
    ASSERT_TRUE(pumpUntil([&] { return synth->firmwareReceived().size() == 3; }, 5000));
    synth->sendFromOther(firmwareAck(0x00));
    synth->send(firmwareAck(0x00, 0x12));
    pumpMessages(600);
    EXPECT_EQ(synth->firmwareReceived().size(), 3u) << "a foreign ack advanced the transfer";

    // The synth acknowledges from here on; the waiting message's ack comes by hand.
    synth->setBehaviour([](SynthStandIn::Behaviour& b) { b.silentFrom = -1; });
    synth->send(firmwareAck(0x00));
    awaitOutcome();
    ASSERT_NO_FATAL_FAILURE(expectAlert(completedText));
    EXPECT_TRUE(synth->firmwareReceived() == messages);
}

// A port listed before the synth's goes after the boxes were filled, and the
// user picks the synth's ports at once: the update goes to the ports on
// screen, not to the ones that moved into their places.
TEST_F(FaultMatrix, APortGoneBeforeTheChoiceLeavesTheUpdateOnThePortsOnScreen)
{
    panel.reset();
    session.reset();
    manager = nullptr;
    synth.reset();
    pumpMessages(50);
    // Ports made one after another are listed in that order.
    auto beforeIn = std::make_unique<RecordingInput>(uniqueName("Fault Before In"));
    auto beforeOut = juce::MidiOutput::createNewDevice(uniqueName("Fault Before Out"));
    synth = std::make_unique<SynthStandIn>();
    RecordingInput afterIn(uniqueName("Fault After In"));
    ASSERT_NO_FATAL_FAILURE(buildPanel());

    beforeIn.reset();
    beforeOut.reset();
    ASSERT_NO_FATAL_FAILURE(chooseSynthPorts());

    const auto messages = updateMessages({1, 0x10}, 4, 300);
    const TempFile file(joinMessages(messages));
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));
    start();
    awaitOutcome();
    ASSERT_NO_FATAL_FAILURE(expectAlert(completedText));
    EXPECT_TRUE(synth->firmwareReceived() == messages);
    EXPECT_EQ(afterIn.count(), 0u) << "the port listed after the synth's got messages";
}

// Ports that come and go during an update change only what the boxes show:
// the chosen ports stay open, and the boxes follow once the update is over.
TEST_F(FaultMatrix, PortsComingAndGoingDuringAnUpdateChangeOnlyWhatTheBoxesShow)
{
    auto spare = std::make_unique<RecordingInput>(uniqueName("Fault Spare In"));
    const auto spareName = spare->name;
    pumpMessages(PortWatch::intervalMs * 2 + 200);
    const auto messages = updateMessages({1, 0x10}, 4, 300);
    const TempFile file(joinMessages(messages));
    synth->setBehaviour([](SynthStandIn::Behaviour& b) { b.silentFrom = 2; });
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));
    start();
    ASSERT_TRUE(pumpUntil([&] { return synth->firmwareReceived().size() == 3; }, 5000));

    const auto itemsBefore = panel->midiOutputBox.getNumItems();
    const auto* outputBefore = manager->midiOutput.get();
    spare.reset();
    RecordingInput quorArrival(uniqueName("Quor Arrival In"));
    pumpMessages(PortWatch::intervalMs * 2 + 200);
    EXPECT_EQ(panel->midiOutputBox.getNumItems(), itemsBefore) << "the list changed during the update";
    EXPECT_EQ(panel->midiOutputBox.getText(), synth->inName);
    EXPECT_EQ(manager->midiOutput.get(), outputBefore) << "the output was replaced during the update";

    synth->setBehaviour([](SynthStandIn::Behaviour& b) { b.silentFrom = -1; });
    synth->send(firmwareAck(0x00));
    awaitOutcome();
    ASSERT_NO_FATAL_FAILURE(expectAlert(completedText));
    EXPECT_TRUE(synth->firmwareReceived() == messages);

    // Over: the gone port leaves, the new one is listed, the choice stays.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            bool spareListed = false, arrivalListed = false;
            for (int i = 0; i < panel->midiOutputBox.getNumItems(); ++i)
            {
                spareListed = spareListed || panel->midiOutputBox.getItemText(i).startsWith(spareName);
                arrivalListed = arrivalListed || panel->midiOutputBox.getItemText(i) == quorArrival.name;
            }
            return !spareListed && arrivalListed;
        },
        3000));
    EXPECT_EQ(panel->midiOutputBox.getText(), synth->inName);
    EXPECT_EQ(quorArrival.count(), 0u);
}

TEST_F(FaultMatrix, SlotDumpsDuringATransferLeaveBothStreamsWhole)
{
    const auto messages = updateMessages({1, 0x10}, 30, 2000);
    const TempFile file(joinMessages(messages));
    synth->setBehaviour([](SynthStandIn::Behaviour& b) { b.slotDumps = true; });
    ASSERT_NO_FATAL_FAILURE(prepare(file.path()));

    start();
    awaitOutcome();
    ASSERT_NO_FATAL_FAILURE(expectAlert(completedText));
    EXPECT_TRUE(synth->firmwareReceived() == messages) << "firmware messages were broken up";

    std::vector<ByteVector> requests;
    for (const auto& r : synth->received())
        if (!isFirmwareMessage(r.bytes))
            requests.push_back(r.bytes);
    // One per acknowledged message, each whole and for its own slot's location.
    ASSERT_EQ(requests.size(), messages.size() - 1);
    for (std::size_t at = 0; at < requests.size(); ++at)
    {
        const auto location = sim::slotLocation(static_cast<std::uint8_t>(at % slotCount));
        EXPECT_EQ(requests[at], (ByteVector{0xF0, 0x3E, 0x22, 0x11, command::patchNameRequest, 0x00,
                                            location.bank, location.number, 0xF7}))
            << "request " << at;
    }
}

// Five copies of every ack, each a little late: acks carry no sequence
// number, so a late copy may pass for the next message's and the worker may
// run ahead of the synth. The worker notices that more acks came than
// messages were sent, and fails the transfer before the end message.
struct DuplicateAcks : FaultMatrix
{
    std::vector<ByteVector> messages = updateMessages({1, 0x10}, 40, 500);
    std::mutex attemptedLock;
    std::vector<ByteVector> attempted; // what the worker handed to the manager
    CountingPort* port = nullptr;

    void transfer()
    {
        const TempFile file(joinMessages(messages));
        synth->setBehaviour([](SynthStandIn::Behaviour& b) { b.copiesOfEachAck = 5; });
        synth->setBehaviour([](SynthStandIn::Behaviour& b) { b.ackDelayMs = 3; });
        ASSERT_NO_FATAL_FAILURE(prepare(file.path()));
        auto counting = std::make_unique<CountingPort>(std::move(manager->midiOutput));
        port = counting.get();
        manager->midiOutput = std::move(counting); // no send runs now
        manager->sendObserver = [this](Bytes m)
        {
            const std::lock_guard guard(attemptedLock);
            attempted.emplace_back(m.begin(), m.end());
        };
        start();
        awaitOutcome();
        manager->sendObserver = nullptr;
        ASSERT_EQ(alerts.size(), 1u);

        const auto received = synth->received();
        int ranAhead = 0, furthest = 0;
        for (std::size_t i = 0; i < received.size(); ++i)
            if (received[i].acked < static_cast<int>(i))
            {
                ++ranAhead;
                furthest = std::max(furthest, static_cast<int>(i) - received[i].acked);
            }
        std::cout << "[ observed ] 5 copies per ack: " << ranAhead << " of " << received.size()
                  << " arrived messages left before the previous one was acknowledged (furthest ahead: "
                  << furthest << "); the port refused " << port->refused.load() << "\n";
    }
};

TEST_F(DuplicateAcks, FailTheTransferWithTheEndMessageHeldBack)
{
    ASSERT_NO_FATAL_FAILURE(transfer());
    ASSERT_NO_FATAL_FAILURE(expectAlert(errorText("0xf9")));
    ASSERT_FALSE(attempted.empty());
    EXPECT_LT(attempted.size(), messages.size()) << "the end message was handed on";
    EXPECT_TRUE(std::equal(attempted.begin(), attempted.end(), messages.begin()))
        << "the worker handed on other than the file's messages, in order";
    EXPECT_EQ(port->refused.load(), 0);
    for (const auto& arrived : synth->firmwareReceived())
        EXPECT_NE(arrived, messages.back()) << "the synth got the end message";
}

// Running ahead may overfill the synth's input, which then drops whole
// messages; such a transfer must never end as completed.
TEST_F(DuplicateAcks, EveryMessageReachesTheSynthOrTheTransferFails)
{
    ASSERT_NO_FATAL_FAILURE(transfer());
    if (alerts[0].message != completedText)
        return;
    const auto arrived = synth->firmwareReceived();
    std::string missing;
    for (std::size_t i = 0, j = 0; i < messages.size(); ++i)
        if (j < arrived.size() && arrived[j] == messages[i])
            ++j;
        else
            missing += " " + std::to_string(i);
    EXPECT_TRUE(arrived == messages) << "completed, yet " << messages.size() - arrived.size()
                                     << " messages never arrived:" << missing;
}

struct RandomSysEx : FaultMatrix
{
    RandomSysEx() { needsDisplay = false; }
};

TEST_F(RandomSysEx, TenThousandAtFullSpeedChangeNothingButTheValidOnes)
{
    std::mt19937 random(20261218);
    auto byte = [&](int below)
    { return static_cast<std::uint8_t>(std::uniform_int_distribution<>(0, below - 1)(random)); };

    ByteVector patchA(patchSize), patchB(patchSize);
    for (std::size_t i = 0; i < patchSize; ++i)
    {
        patchA[i] = byte(128);
        patchB[i] = byte(128);
    }
    ByteVector defaults(session->synthState().patch().begin(),
                        session->synthState().patch().begin() + patchSize);

    auto randomMessage = [&]
    {
        const auto length = std::uniform_int_distribution<std::size_t>(1, 300)(random);
        ByteVector m{0xF0};
        for (std::size_t i = 0; i < length; ++i)
            m.push_back(byte(128));
        switch (byte(8))
        {
        case 0: // an edit-buffer dump of the right length with a wrong checksum
        {
            m = editBufferDump(patchB);
            m.pop_back();
            m.back() = static_cast<std::uint8_t>((m.back() + 1 + byte(126)) & 0x7F);
            break;
        }
        case 1: // another device's dumps and acks
        {
            const std::uint8_t commands[] = {command::patchDump, command::slotDump, command::firmwareAck};
            if (byte(2) == 0)
            {
                m = editBufferDump(patchB);
                m.pop_back();
            }
            else if (m.size() < 5)
                m.resize(5);
            m[1] = 0x3E;
            m[2] = 0x22;
            m[3] = 0x12;
            m[4] = commands[byte(3)];
            break;
        }
        case 2: // the synth's header, a dump command, a length that is not a dump's
            if (m.size() > 5 && m.size() + 1 != 234)
            {
                const ByteVector header{0xF0, 0x3E, 0x22, 0x11, command::patchDump};
                std::copy(header.begin(), header.end(), m.begin());
            }
            break;
        default: // never the synth's header
            if (m.size() > 1 && m[1] == 0x3E)
                m[1] = 0x3D;
            break;
        }
        m.push_back(0xF7);
        return m;
    };

    // Sends, pacing the non-blocking virtual output and letting the app's loop run.
    auto flood = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            synth->send(randomMessage());
            if (i % 16 == 15)
            {
                juce::Thread::sleep(2);
                pumpMessages(1);
            }
        }
    };
    // A valid ack with a status of its own marks the point everything before it was handled.
    auto sync = [&](std::uint8_t status)
    {
        return pumpUntil(
            [&]
            {
                if (session->ackMailbox().latestStatus.load() == status)
                    return true;
                synth->send(firmwareAck(status));
                pumpMessages(50);
                return session->ackMailbox().latestStatus.load() == status;
            },
            15000);
    };
    auto patchIs = [&](const ByteVector& patch)
    { return std::equal(patch.begin(), patch.end(), session->synthState().patch().begin()); };

    const auto sentBefore = synth->received().size();
    flood(5000);
    ASSERT_TRUE(sync(0x31));
    EXPECT_TRUE(patchIs(defaults)) << "an invalid message changed the patch";

    synth->send(editBufferDump(patchA));
    ASSERT_TRUE(pumpUntil([&] { return patchIs(patchA); }, 5000)) << "the valid dump did not take effect";
    flood(5000);
    ASSERT_TRUE(sync(0x32));
    EXPECT_TRUE(patchIs(patchA)) << "an invalid message changed the patch";

    synth->send(editBufferDump(patchB));
    ASSERT_TRUE(pumpUntil([&] { return patchIs(patchB); }, 5000));
    EXPECT_EQ(synth->received().size(), sentBefore) << "the app answered an invalid message";
}

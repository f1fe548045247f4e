// The MIDI manager and the main panel on real ports of the system's MIDI
// service. The tests make their own virtual ports: a virtual output is seen
// by the manager as an input, and a virtual input as an output.

#include <gtest/gtest.h>

#include "app/FirmwareUpdatePage.h"
#include "app/ThessaryEditor.h"
#include "core/SynthState.h"
#include "core/SysExWriters.h"
#include "midi/MidiManager.h"
#include "session/QuorSession.h"
#include "support/SequencerInjector.h"
#include "support/SynthReplies.h"
#include "support/VirtualPorts.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace quor;
using namespace quor::fixtures;

namespace
{
using quor::fixtures::uniqueName;

void pumpFor(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Pumps the message loop until the condition holds or the time runs out.
template <typename Condition> bool pumpUntil(Condition condition, int timeoutMs = 5000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        pumpFor(10);
    }
    return true;
}

// A virtual input that records what arrives on it.
using Receiver = quor::fixtures::RecordingInput;

// A virtual output standing in for the synth's side of a port.
struct Sender
{
    explicit Sender(const juce::String& portName)
        : port(juce::MidiOutput::createNewDevice(portName)), name(portName)
    {
    }
    void send(const ByteVector& m)
    {
        port->sendMessageNow(juce::MidiMessage(m.data(), static_cast<int>(m.size())));
    }

    std::unique_ptr<juce::MidiOutput> port;
    juce::String name;
};

ByteVector patchDump(const ByteVector& patch, std::size_t padding = 0)
{
    auto m = editBufferDump(patch);
    m.insert(m.end() - 1, padding, 0x55); // bytes after the last one read are not examined
    return m;
}

struct PortsFixture : testing::Test
{
    void SetUp() override
    {
        if (juce::MidiInput::getAvailableDevices().isEmpty() &&
            juce::MidiOutput::getAvailableDevices().isEmpty())
        {
            // A virtual port shows up in the lists only where the MIDI service works.
            Sender probe("probe");
            if (midiInputNames().indexOf("probe") < 0)
                GTEST_SKIP() << "no MIDI service here; run through tests/env/midi-env";
        }
    }
};
} // namespace

TEST_F(PortsFixture, ChosenOutputCarriesMessagesAndNoDeviceClosesIt)
{
    Receiver synth(uniqueName("Quor Test In"));
    ASSERT_NE(synth.port, nullptr);
    QuorSession session;
    MidiManager& manager = session.midiManager();
    const auto port = outputNamed(synth.name);
    ASSERT_TRUE(port.identifier.isNotEmpty());

    manager.selectOutputPort(port);
    ASSERT_NE(manager.midiOutput, nullptr);
    const auto requestBytes = makeRequest(0x11, command::systemInfoRequest, 0, 0);
    const ByteVector request(requestBytes.begin(), requestBytes.end());
    EXPECT_TRUE(manager.sendMessage(Bytes(request)));
    ASSERT_TRUE(pumpUntil([&] { return synth.count() == 1; }));
    EXPECT_EQ(synth.messages()[0], request);

    // The same port again closes it and opens it anew.
    manager.selectOutputPort(port);
    ASSERT_NE(manager.midiOutput, nullptr);
    EXPECT_TRUE(manager.sendMessage(Bytes(request)));
    ASSERT_TRUE(pumpUntil([&] { return synth.count() == 2; }));

    manager.selectOutputPort({});
    EXPECT_EQ(manager.midiOutput, nullptr);
    EXPECT_FALSE(manager.sendMessage(Bytes(request)));
    pumpFor(300);
    EXPECT_EQ(synth.count(), 2u) << "nothing may leave with no output chosen";

    manager.selectOutputPort(juce::MidiDeviceInfo("Another Name", port.identifier));
    EXPECT_EQ(manager.midiOutput, nullptr)
        << "the identifier names a port of another name: not the one shown";
}

TEST_F(PortsFixture, IncomingSysExReachesTheMessageThreadWholeFromTheChosenPortOnly)
{
    Sender chosen(uniqueName("Quor Test Out"));
    Sender other(uniqueName("Quor Other Out"));
    QuorSession session;
    MidiManager& manager = session.midiManager();
    ThessaryEditor panel(session);
    pumpFor(100);
    manager.selectInputPort(inputNamed(chosen.name));

    ByteVector patch(patchSize);
    for (std::size_t i = 0; i < patch.size(); ++i)
        patch[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0x7F);
    const auto dump = patchDump(patch, 400); // 636 bytes on the wire

    other.send(dump);
    pumpFor(300);
    EXPECT_TRUE(std::equal(defaultPatch.begin(), defaultPatch.end(), session.synthState().patch().begin()))
        << "a dump from another port must be ignored";

    chosen.send(dump);
    ASSERT_TRUE(pumpUntil(
        [&] { return std::equal(patch.begin(), patch.end(), session.synthState().patch().begin()); }))
        << "the dump did not arrive whole and unchanged";
}

TEST_F(PortsFixture, ABurstOfMessagesIsHandledInArrivalOrder)
{
    Sender synth(uniqueName("Quor Burst Out"));
    Receiver synthIn(uniqueName("Quor Burst In"));
    QuorSession session;
    MidiManager& manager = session.midiManager();
    ThessaryEditor panel(session);
    pumpFor(100);
    manager.selectInputPort(inputNamed(synth.name));
    manager.selectOutputPort(outputNamed(synthIn.name));

    // Each slot dump is answered with a name request for its location, in the
    // order handled. Acknowledgements in between take their own way, and take
    // nothing out of the others' order.
    const auto acksBefore = session.ackMailbox().received.load();
    constexpr int burst = 120;
    for (int slot = 0; slot < burst; ++slot)
    {
        synth.send(slotDump(static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(slot & 0x7F),
                            static_cast<std::uint8_t>(0x7F - (slot & 0x7F))));
        if (slot % 4 == 0)
            synth.send(firmwareAck(0x00));
        // The test's own sender drops what the sequencer cannot take at once.
        if (slot % 8 == 7)
            juce::Thread::sleep(5);
    }
    ASSERT_TRUE(pumpUntil([&] { return synthIn.count() == burst; }, 10000)) << synthIn.count();
    EXPECT_EQ(session.ackMailbox().received.load(), acksBefore + burst / 4);
    const auto requests = synthIn.messages();
    for (int slot = 0; slot < burst; ++slot)
        EXPECT_EQ(requests[static_cast<std::size_t>(slot)],
                  (ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x22, 0x00, static_cast<std::uint8_t>(slot & 0x7F),
                              static_cast<std::uint8_t>(0x7F - (slot & 0x7F)), 0xF7}))
            << "request " << slot;
}

TEST_F(PortsFixture, SwitchingInputsLetsTheOldOneGoAndNeverDoublesDelivery)
{
    Sender first(uniqueName("Quor First Out"));
    Sender second(uniqueName("Quor Second Out"));
    QuorSession session;
    MidiManager& manager = session.midiManager();
    ThessaryEditor panel(session);
    pumpFor(100);

    // Counts the acknowledgements that reach the page from one port's message.
    auto deliveriesOf = [&](Sender& from)
    {
        int deliveries = 0;
        session.ackMailbox().arrived.reset();
        from.send(firmwareAck(0x00));
        const auto deadline = juce::Time::getMillisecondCounter() + 600;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            pumpFor(10);
            if (session.ackMailbox().arrived.wait(0))
                ++deliveries;
        }
        return deliveries;
    };

    manager.selectInputPort(inputNamed(first.name));
    EXPECT_EQ(deliveriesOf(first), 1);

    manager.selectInputPort(inputNamed(second.name));
    EXPECT_EQ(deliveriesOf(first), 0);
    EXPECT_EQ(deliveriesOf(second), 1);

    manager.selectInputPort(inputNamed(first.name));
    EXPECT_EQ(deliveriesOf(first), 1) << "re-registered once, not twice";
    EXPECT_EQ(deliveriesOf(second), 0);

    manager.selectInputPort({});
    EXPECT_FALSE(manager.hasChosenInput());
    EXPECT_EQ(deliveriesOf(first), 0);
}

TEST_F(PortsFixture, AnAckFromTheChosenOfTwoSameNamedPortsReachesTheWaitWithoutTheMessageLoop)
{
    auto filler = std::make_unique<Sender>(uniqueName("Quor Filler Out"));
    const auto twinName = uniqueName("Quor Twin Out");
    Sender first(twinName);
    Sender second(twinName);
    QuorSession session;
    MidiManager& manager = session.midiManager();
    ThessaryEditor panel(session);
    pumpFor(100);
    const auto names = midiInputNames();
    const int firstIndex = names.indexOf(twinName);
    const int secondIndex = names.indexOf(twinName, false, firstIndex + 1);
    ASSERT_GE(firstIndex, 0);
    ASSERT_GT(secondIndex, firstIndex) << "both ports listed";
    manager.selectInputPort(juce::MidiInput::getAvailableDevices()[secondIndex]);

    // From here on the message loop does not run.
    session.ackMailbox().arrived.reset();
    first.send(firmwareAck(0x05));
    EXPECT_FALSE(session.ackMailbox().arrived.wait(500)) << "the first port of the name is another synth";
    second.send(firmwareAck(0x06));
    ASSERT_TRUE(session.ackMailbox().arrived.wait(5000));
    EXPECT_EQ(session.ackMailbox().latestStatus.load(), 0x06);

    // A port listed before it goes: the chosen one is still the one.
    filler.reset();
    second.send(firmwareAck(0x07));
    ASSERT_TRUE(session.ackMailbox().arrived.wait(5000));
    EXPECT_EQ(session.ackMailbox().latestStatus.load(), 0x07);
}

TEST_F(PortsFixture, PanelPreselectsTheFirstQuorPortsByNameAndOpensThemOnceTheLoopRuns)
{
    // Lower-case first, so a case-insensitive match would pick it.
    Sender lowerOut(uniqueName("quor lower out"));
    Sender synthOut(uniqueName("Quor Synth Out"));
    Sender laterOut(uniqueName("Quor Later Out"));
    Receiver lowerIn(uniqueName("quor lower in"));
    Receiver synthIn(uniqueName("Quor Synth In"));

    const auto inputs = midiInputNames();
    const auto outputs = midiOutputNames();
    int firstQuorInput = -1, firstQuorOutput = -1;
    for (int i = inputs.size() - 1; i >= 0; --i)
        if (inputs[i].contains("Quor"))
            firstQuorInput = i + 1;
    for (int i = outputs.size() - 1; i >= 0; --i)
        if (outputs[i].contains("Quor"))
            firstQuorOutput = i + 1;
    ASSERT_GT(firstQuorInput, 0);
    ASSERT_GT(firstQuorOutput, 0);

    QuorSession session;

    MidiManager& manager = session.midiManager();
    ThessaryEditor panel(session);
    EXPECT_EQ(panel.midiInputBox.getSelectedItemIndex(), firstQuorInput);
    EXPECT_EQ(panel.midiOutputBox.getSelectedItemIndex(), firstQuorOutput);
    EXPECT_FALSE(panel.midiInputBox.getText().startsWith("quor"));
    EXPECT_EQ(panel.midiInputBox.getNumItems(), inputs.size() + 1);
    EXPECT_EQ(panel.midiOutputBox.getNumItems(), outputs.size() + 1);

    // Nothing is opened until the message loop delivers the notifications.
    EXPECT_FALSE(manager.hasChosenInput());
    EXPECT_EQ(manager.midiOutput, nullptr);
    pumpFor(200);
    EXPECT_EQ(juce::String(std::string(manager.acceptanceRule().chosenInputIdentifier)),
              juce::MidiInput::getAvailableDevices()[firstQuorInput - 1].identifier);
    ASSERT_NE(manager.midiOutput, nullptr);
    EXPECT_EQ(session.deviceId(), 17);

    // The pre-selected output reaches the synth's port and its replies are accepted.
    auto& page = *dynamic_cast<FirmwareUpdatePage*>(panel.tabs->getTabContentComponent(0));
    page.requestSystemInformation();
    juce::MidiOutput* replyPort = nullptr;
    for (auto* sender : {&lowerOut, &synthOut, &laterOut})
        if (sender->name == inputs[firstQuorInput - 1])
            replyPort = sender->port.get();
    const auto expectedInput = outputs[firstQuorOutput - 1];
    if (expectedInput == synthIn.name)
    {
        ASSERT_TRUE(pumpUntil([&] { return synthIn.count() == 2; }));
        EXPECT_EQ(synthIn.messages()[0], (ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x34, 0x00, 0x00, 0x00, 0xF7}));
        EXPECT_EQ(synthIn.messages()[1], (ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x38, 0x00, 0x00, 0x00, 0xF7}));
    }
    if (replyPort != nullptr)
    {
        session.ackMailbox().arrived.reset();
        const auto reply = firmwareAck(0x07);
        replyPort->sendMessageNow(juce::MidiMessage(reply.data(), static_cast<int>(reply.size())));
        ASSERT_TRUE(pumpUntil([&] { return session.ackMailbox().latestStatus.load() == 0x07; }));
    }
}

TEST(PortsAfterQuit, AMessageArrivingAfterQuitIsDroppedNeverDelivered)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Sender synth(uniqueName("Quor Quit Out"));
            QuorSession session;
            MidiManager& manager = session.midiManager();
            ThessaryEditor panel(session);
            manager.selectInputPort(inputNamed(synth.name));
            if (!manager.isListening())
                std::_Exit(3);

            juce::MessageManager::getInstance()->stopDispatchLoop();
            synth.send(firmwareAck(0x09));
            juce::Thread::sleep(500); // the MIDI thread receives and tries to post it
            juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
            std::_Exit(session.ackMailbox().latestStatus.load() == 0 && !session.ackMailbox().arrived.wait(0)
                           ? 0
                           : 4);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(PortsFixture, DestroyingTheManagerWhileMessagesPourInIsSafe)
{
    Sender synth(uniqueName("Quor Flood Out"));
    std::atomic<bool> flooding{true};
    std::thread flood(
        [&]
        {
            const auto message = firmwareAck(0x00);
            while (flooding)
            {
                synth.send(message);
                juce::Thread::sleep(1);
            }
        });

    // The manager closes its inputs before the device manager goes, so a message
    // arriving during destruction never reaches freed memory.
    for (int round = 0; round < 20; ++round)
    {
        auto session = std::make_unique<QuorSession>();
        auto& manager = session->midiManager();
        manager.selectInputPort(inputNamed(synth.name));
        ASSERT_TRUE(manager.isListening());
        pumpFor(5);
        session.reset();
        pumpFor(5); // messages posted by the gone manager are dropped by their weak owner
    }
    flooding = false;
    flood.join();
}

namespace
{
// The item of the box that shows that text; 0 when none does.
int itemShowing(const juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText(i) == text)
            return box.getItemId(i);
    return 0;
}
} // namespace

// A port listed before the one picked goes after the boxes were filled: the
// pick opens the port the box showed, not the one now at its place.
TEST_F(PortsFixture, AChoiceOpensThePortTheBoxShowedWhateverTheListIsNow)
{
    auto goneIn = std::make_unique<Receiver>(uniqueName("Shift Gone In"));
    Receiver pickedIn(uniqueName("Shift Picked In"));
    Receiver nextIn(uniqueName("Shift Next In"));
    auto goneOut = std::make_unique<Sender>(uniqueName("Shift Gone Out"));
    Sender pickedOut(uniqueName("Shift Picked Out"));
    Sender nextOut(uniqueName("Shift Next Out"));
    QuorSession session;
    ThessaryEditor panel(session);
    auto& page = *panel.firmwarePage();
    pumpFor(100);

    goneIn.reset();
    goneOut.reset();
    // At once, before the boxes could follow.
    panel.midiOutputBox.setSelectedId(itemShowing(panel.midiOutputBox, pickedIn.name),
                                      juce::sendNotificationSync);
    panel.midiInputBox.setSelectedId(itemShowing(panel.midiInputBox, pickedOut.name),
                                     juce::sendNotificationSync);
    ASSERT_EQ(panel.midiOutputBox.getText(), pickedIn.name);
    ASSERT_EQ(panel.midiInputBox.getText(), pickedOut.name);

    page.requestSystemInformation();
    ASSERT_TRUE(pumpUntil([&] { return pickedIn.count() == 2; })) << pickedIn.count();
    pumpFor(200);
    EXPECT_EQ(nextIn.count(), 0u) << "the output opened the port after the one shown";

    session.ackMailbox().arrived.reset();
    nextOut.send(firmwareAck(0x05));
    pumpFor(300);
    EXPECT_FALSE(session.ackMailbox().arrived.wait(0))
        << "the input listened to the port after the one shown";
    pickedOut.send(firmwareAck(0x06));
    ASSERT_TRUE(pumpUntil([&] { return session.ackMailbox().arrived.wait(0); }));
    EXPECT_EQ(session.ackMailbox().latestStatus.load(), 0x06);
}

// Any client may write to a port that takes events: what counts is who sent it,
// and nothing it writes may hold up the synth's messages.
TEST_F(PortsFixture, AnAckWrittenStraightToTheAppsInputByAnotherClientIsNotTheSynths)
{
    Sender synth(uniqueName("Quor Inject Out"));
    QuorSession session;
    MidiManager& manager = session.midiManager();
    ThessaryEditor panel(session);
    pumpFor(100);
    const auto synthPort = inputNamed(synth.name);
    panel.midiInputBox.setSelectedId(itemShowing(panel.midiInputBox, synth.name), juce::sendNotificationSync);
    ASSERT_TRUE(manager.isListening());

    Injector injector;
    ASSERT_NE(injector.handle, nullptr);
    const auto appInputs = injector.subscribersOf(synthPort.identifier);
    ASSERT_FALSE(appInputs.empty()) << "the app's input is not subscribed to the synth's port";

    session.ackMailbox().arrived.reset();
    const auto countBefore = session.ackMailbox().received.load();
    for (const auto& to : appInputs)
        injector.sendTo(to, firmwareAck(0x00));
    pumpFor(500);
    EXPECT_FALSE(session.ackMailbox().arrived.wait(0)) << "another client's ack was counted";
    EXPECT_EQ(session.ackMailbox().received.load(), countBefore);

    // Nor may one event larger than the library's default read buffer stand in
    // the way of the synth's messages behind it.
    ByteVector big(20000, 0x01);
    big.front() = 0xF0;
    big.back() = 0xF7;
    for (const auto& to : appInputs)
        injector.sendTo(to, big);
    pumpFor(200);

    synth.send(firmwareAck(0x04));
    ASSERT_TRUE(pumpUntil([&] { return session.ackMailbox().arrived.wait(0); }))
        << "the synth's ack never came through";
    EXPECT_EQ(session.ackMailbox().latestStatus.load(), 0x04);
    EXPECT_EQ(session.ackMailbox().received.load(), countBefore + 1);
}

// Ports come and go while the panel is up; the boxes follow, the choice holds.
TEST_F(PortsFixture, BoxesFollowPortsThatComeAndGoAndTheChoiceHolds)
{
    Sender keptOut(uniqueName("Plug Kept Out"));
    Receiver keptIn(uniqueName("Plug Kept In"));
    QuorSession session;
    MidiManager& manager = session.midiManager();
    ThessaryEditor panel(session);
    pumpFor(100);
    panel.midiInputBox.setSelectedId(ports::noDeviceItemId, juce::sendNotificationSync);
    panel.midiOutputBox.setSelectedId(ports::noDeviceItemId, juce::sendNotificationSync);
    ASSERT_FALSE(manager.hasChosenInput());
    ASSERT_FALSE(manager.hasOutput());

    // A Quor synth appears while nothing is chosen: chosen by itself, and it works.
    auto synthOut = std::make_unique<Sender>(uniqueName("Quor Plug Out"));
    auto synthIn = std::make_unique<Receiver>(uniqueName("Quor Plug In"));
    const auto synthOutName = synthOut->name;
    const auto synthInName = synthIn->name;
    ASSERT_TRUE(pumpUntil([&] { return panel.midiOutputBox.getText() == synthInName; }, 3000))
        << panel.midiOutputBox.getText();
    ASSERT_TRUE(pumpUntil([&] { return panel.midiInputBox.getText() == synthOutName; }, 3000))
        << panel.midiInputBox.getText();
    EXPECT_TRUE(manager.hasOutput());
    auto& page = *panel.firmwarePage();
    page.requestSystemInformation();
    ASSERT_TRUE(pumpUntil([&] { return synthIn->count() == 2; }));

    // Another port appears and goes: listed, then not; the choice stays.
    {
        Receiver passing(uniqueName("Quor Passing In"));
        ASSERT_TRUE(pumpUntil([&] { return itemShowing(panel.midiOutputBox, passing.name) != 0; }, 3000));
        EXPECT_EQ(panel.midiOutputBox.getText(), synthInName) << "a second Quor port took the choice";
    }
    ASSERT_TRUE(
        pumpUntil([&] { return panel.midiOutputBox.getNumItems() == midiOutputNames().size() + 1; }, 3000));
    EXPECT_EQ(panel.midiOutputBox.getText(), synthInName);

    // The chosen ports go: shown as gone, still chosen, closed.
    synthIn.reset();
    synthOut.reset();
    const auto goneIn = synthInName + PortBoxView::goneSuffix;
    const auto goneOut = synthOutName + PortBoxView::goneSuffix;
    ASSERT_TRUE(pumpUntil([&] { return panel.midiOutputBox.getText() == goneIn; }, 3000))
        << panel.midiOutputBox.getText();
    ASSERT_TRUE(pumpUntil([&] { return panel.midiInputBox.getText() == goneOut; }, 3000));
    EXPECT_FALSE(manager.hasOutput());
    EXPECT_FALSE(manager.isListening());
    EXPECT_NE(itemShowing(panel.midiOutputBox, keptIn.name), 0);
    EXPECT_NE(itemShowing(panel.midiInputBox, keptOut.name), 0);

    // The user picks another port; the gone one leaves the list.
    panel.midiOutputBox.setSelectedId(itemShowing(panel.midiOutputBox, keptIn.name),
                                      juce::sendNotificationSync);
    pumpFor(PortWatch::intervalMs * 2 + 200);
    EXPECT_EQ(itemShowing(panel.midiOutputBox, goneIn), 0);
    EXPECT_EQ(panel.midiOutputBox.getText(), keptIn.name);
    ASSERT_TRUE(manager.hasOutput());
    page.requestSystemInformation();
    EXPECT_TRUE(pumpUntil([&] { return keptIn.count() == 2; }));
}

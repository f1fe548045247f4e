// The MIDI manager and the main panel on real ports of the system's MIDI
// service. The tests make their own virtual ports: a virtual output is seen
// by the manager as an input, and a virtual input as an output.

#include <gtest/gtest.h>

#include "app/ThessaryEditor.h"
#include "firmware/FirmwareUpdatePage.h"
#include "midi/MidiManager.h"
#include "protocol/SynthState.h"
#include "protocol/SysExWriters.h"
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

int portIndexOf(const juce::StringArray& names, const juce::String& name)
{
    return names.indexOf(name) + 1;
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
                GTEST_SKIP() << "no MIDI service here; run through tools/midi-env";
        }
    }
};
} // namespace

TEST_F(PortsFixture, ChosenOutputCarriesMessagesAndNoDeviceClosesIt)
{
    Receiver synth(uniqueName("Quor Test In"));
    ASSERT_NE(synth.port, nullptr);
    MidiManager manager;
    const int index = portIndexOf(midiOutputNames(), synth.name);
    ASSERT_GT(index, 0);

    manager.selectOutputPort(index);
    ASSERT_NE(manager.midiOutput, nullptr);
    const auto requestBytes = makeRequest(0x11, command::systemInfoRequest, 0, 0);
    const ByteVector request(requestBytes.begin(), requestBytes.end());
    EXPECT_TRUE(manager.sendMessage(Bytes(request)));
    ASSERT_TRUE(pumpUntil([&] { return synth.count() == 1; }));
    EXPECT_EQ(synth.messages()[0], request);

    // The same index again closes the port and opens it anew.
    manager.selectOutputPort(index);
    ASSERT_NE(manager.midiOutput, nullptr);
    EXPECT_TRUE(manager.sendMessage(Bytes(request)));
    ASSERT_TRUE(pumpUntil([&] { return synth.count() == 2; }));

    manager.selectOutputPort(0);
    EXPECT_EQ(manager.midiOutput, nullptr);
    EXPECT_FALSE(manager.sendMessage(Bytes(request)));
    pumpFor(300);
    EXPECT_EQ(synth.count(), 2u) << "nothing may leave with no output chosen";

    manager.selectOutputPort(midiOutputNames().size() + 1);
    EXPECT_EQ(manager.midiOutput, nullptr) << "an index past the fresh list opens nothing";
}

TEST_F(PortsFixture, IncomingSysExReachesTheMessageThreadWholeFromTheChosenPortOnly)
{
    Sender chosen(uniqueName("Quor Test Out"));
    Sender other(uniqueName("Quor Other Out"));
    MidiManager manager;
    ThessaryEditor panel(&manager);
    pumpFor(100);
    manager.selectInputPort(portIndexOf(midiInputNames(), chosen.name));

    ByteVector patch(patchSize);
    for (std::size_t i = 0; i < patch.size(); ++i)
        patch[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0x7F);
    const auto dump = patchDump(patch, 400); // 636 bytes on the wire

    other.send(dump);
    pumpFor(300);
    EXPECT_TRUE(std::equal(defaultPatch.begin(), defaultPatch.end(), patchBuffer.begin()))
        << "a dump from another port must be ignored";

    chosen.send(dump);
    ASSERT_TRUE(pumpUntil([&] { return std::equal(patch.begin(), patch.end(), patchBuffer.begin()); }))
        << "the dump did not arrive whole and unchanged";
}

TEST_F(PortsFixture, ABurstOfMessagesIsHandledInArrivalOrder)
{
    Sender synth(uniqueName("Quor Burst Out"));
    Receiver synthIn(uniqueName("Quor Burst In"));
    MidiManager manager;
    ThessaryEditor panel(&manager);
    pumpFor(100);
    manager.selectInputPort(portIndexOf(midiInputNames(), synth.name));
    manager.selectOutputPort(portIndexOf(midiOutputNames(), synthIn.name));

    // Each slot dump is answered with a name request for its location, in the
    // order handled. Acknowledgements in between take their own way, and take
    // nothing out of the others' order.
    auto& page = *dynamic_cast<FirmwareUpdatePage*>(panel.tabs->getTabContentComponent(0));
    const auto acksBefore = page.updateAckCount.load();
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
    EXPECT_EQ(page.updateAckCount.load(), acksBefore + burst / 4);
    const auto requests = synthIn.messages();
    for (int slot = 0; slot < burst; ++slot)
        EXPECT_EQ(requests[static_cast<std::size_t>(slot)],
                  (ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x22, 0x00, static_cast<std::uint8_t>(slot & 0x7F),
                              static_cast<std::uint8_t>(0x7F - (slot & 0x7F)), 0xF7}))
            << "request " << slot;
}

TEST_F(PortsFixture, SwitchingInputsKeepsTheOldOneOpenButSilentAndNeverDoublesDelivery)
{
    Sender first(uniqueName("Quor First Out"));
    Sender second(uniqueName("Quor Second Out"));
    MidiManager manager;
    ThessaryEditor panel(&manager);
    auto& page = *dynamic_cast<FirmwareUpdatePage*>(panel.tabs->getTabContentComponent(0));
    pumpFor(100);

    auto identifierOf = [](const juce::String& name)
    {
        for (const auto& device : juce::MidiInput::getAvailableDevices())
            if (device.name == name)
                return device.identifier;
        return juce::String();
    };
    // Counts the acknowledgements that reach the page from one port's message.
    auto deliveriesOf = [&](Sender& from)
    {
        int deliveries = 0;
        page.updateAckEvent.reset();
        from.send(firmwareAck(0x00));
        const auto deadline = juce::Time::getMillisecondCounter() + 600;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            pumpFor(10);
            if (page.updateAckEvent.wait(0))
                ++deliveries;
        }
        return deliveries;
    };

    manager.selectInputPort(portIndexOf(midiInputNames(), first.name));
    EXPECT_EQ(deliveriesOf(first), 1);

    manager.selectInputPort(portIndexOf(midiInputNames(), second.name));
    EXPECT_TRUE(manager.deviceManager.isMidiInputDeviceEnabled(identifierOf(first.name)))
        << "the previous input stays open";
    EXPECT_EQ(deliveriesOf(first), 0);
    EXPECT_EQ(deliveriesOf(second), 1);

    manager.selectInputPort(portIndexOf(midiInputNames(), first.name));
    EXPECT_EQ(deliveriesOf(first), 1) << "re-registered once, not twice";
    EXPECT_EQ(deliveriesOf(second), 0);

    manager.selectInputPort(0);
    EXPECT_EQ(manager.selectedInputIndex, 0);
    EXPECT_EQ(deliveriesOf(first), 0);
}

TEST_F(PortsFixture, AnAckFromTheChosenOfTwoSameNamedPortsReachesTheWaitWithoutTheMessageLoop)
{
    auto filler = std::make_unique<Sender>(uniqueName("Quor Filler Out"));
    const auto twinName = uniqueName("Quor Twin Out");
    Sender first(twinName);
    Sender second(twinName);
    MidiManager manager;
    ThessaryEditor panel(&manager);
    auto& page = *dynamic_cast<FirmwareUpdatePage*>(panel.tabs->getTabContentComponent(0));
    pumpFor(100);
    const auto names = midiInputNames();
    const int firstIndex = names.indexOf(twinName);
    const int secondIndex = names.indexOf(twinName, false, firstIndex + 1);
    ASSERT_GE(firstIndex, 0);
    ASSERT_GT(secondIndex, firstIndex) << "both ports listed";
    manager.selectInputPort(secondIndex + 1);

    // From here on the message loop does not run.
    page.updateAckEvent.reset();
    first.send(firmwareAck(0x05));
    EXPECT_FALSE(page.updateAckEvent.wait(500)) << "the first port of the name is another synth";
    second.send(firmwareAck(0x06));
    ASSERT_TRUE(page.updateAckEvent.wait(5000));
    EXPECT_EQ(page.updateAckStatus.load(), 0x06);

    // A port listed before it goes: the chosen one is still the one.
    filler.reset();
    second.send(firmwareAck(0x07));
    ASSERT_TRUE(page.updateAckEvent.wait(5000));
    EXPECT_EQ(page.updateAckStatus.load(), 0x07);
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

    MidiManager manager;
    ThessaryEditor panel(&manager);
    EXPECT_EQ(panel.midiInputBox.getSelectedItemIndex(), firstQuorInput);
    EXPECT_EQ(panel.midiOutputBox.getSelectedItemIndex(), firstQuorOutput);
    EXPECT_FALSE(panel.midiInputBox.getText().startsWith("quor"));
    EXPECT_EQ(panel.midiInputBox.getNumItems(), inputs.size() + 1);
    EXPECT_EQ(panel.midiOutputBox.getNumItems(), outputs.size() + 1);

    // Nothing is opened until the message loop delivers the notifications.
    EXPECT_EQ(manager.selectedInputIndex, 0);
    EXPECT_EQ(manager.midiOutput, nullptr);
    pumpFor(200);
    EXPECT_EQ(manager.selectedInputIndex, firstQuorInput);
    ASSERT_NE(manager.midiOutput, nullptr);
    EXPECT_EQ(manager.deviceId.load(), 17);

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
        page.updateAckEvent.reset();
        const auto reply = firmwareAck(0x07);
        replyPort->sendMessageNow(juce::MidiMessage(reply.data(), static_cast<int>(reply.size())));
        ASSERT_TRUE(pumpUntil([&] { return page.updateAckStatus.load() == 0x07; }));
    }
}

TEST(PortsAfterQuit, AMessageArrivingAfterQuitIsDroppedNeverDelivered)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Sender synth(uniqueName("Quor Quit Out"));
            MidiManager manager;
            ThessaryEditor panel(&manager);
            auto& page = *dynamic_cast<FirmwareUpdatePage*>(panel.tabs->getTabContentComponent(0));
            manager.selectInputPort(portIndexOf(midiInputNames(), synth.name));
            if (manager.selectedInputIndex == 0)
                std::_Exit(3);

            juce::MessageManager::getInstance()->stopDispatchLoop();
            synth.send(firmwareAck(0x09));
            juce::Thread::sleep(500); // the MIDI thread receives and tries to post it
            juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
            std::_Exit(page.updateAckStatus.load() == 0 && !page.updateAckEvent.wait(0) ? 0 : 4);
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
        auto manager = std::make_unique<MidiManager>();
        manager->selectInputPort(portIndexOf(midiInputNames(), synth.name));
        ASSERT_NE(manager->selectedInputIndex, 0);
        pumpFor(5);
        manager.reset();
        pumpFor(5); // messages posted by the gone manager are dropped by their weak owner
    }
    flooding = false;
    flood.join();
}

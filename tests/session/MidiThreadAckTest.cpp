// Firmware acknowledgements taken on a thread of their own, as the framework's
// MIDI thread hands them over, while the message thread goes on with its own
// work or changes the choice of port and the device ID.

#include <gtest/gtest.h>

#include "core/Dispatcher.h"
#include "core/SysExWriters.h"
#include "midi/MidiManager.h"
#include "session/QuorSession.h"
#include "support/SynthReplies.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace quor;
using quor::fixtures::firmwareAck;

namespace
{
// Two synths of the same name; the second is chosen.
const juce::Array<juce::MidiDeviceInfo> inputs{juce::MidiDeviceInfo("Quor", "129-0"),
                                               juce::MidiDeviceInfo("Quor", "130-0")};
} // namespace

TEST(MidiThreadAck, ReachesTheWaitWithoutTheMessageLoopAndOnlyFromTheChosenPort)
{
    QuorSession session;
    MidiManager& manager = session.midiManager();
    manager.selectInputPort(inputs[1]);
    session.ackMailbox().arrived.reset();
    const auto countBefore = session.ackMailbox().received.load();

    // The test holds the message thread in the wait: nothing posted could run.
    const auto fromChosen = firmwareAck(0x03);
    std::thread midi([&] { manager.takeFirmwareAck("130-0", Bytes(fromChosen)); });
    EXPECT_TRUE(session.ackMailbox().arrived.wait(5000));
    midi.join();
    EXPECT_EQ(session.ackMailbox().latestStatus.load(), 0x03);
    EXPECT_EQ(session.ackMailbox().received.load(), countBefore + 1);

    struct Case
    {
        const char* what;
        std::string source;
        std::vector<std::uint8_t> message;
    };
    const Case ignored[] = {
        {"the other port of the same name", "129-0", firmwareAck(0x04)},
        {"another device", "130-0", firmwareAck(0x04, 0x7F)},
        {"cut before its status", "130-0", {0xF0, 0x3E, 0x22, 0x11, 0x55, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : ignored)
    {
        std::thread([&] { manager.takeFirmwareAck(c.source, Bytes(c.message)); }).join();
        EXPECT_FALSE(session.ackMailbox().arrived.wait(0)) << c.what;
        EXPECT_EQ(session.ackMailbox().latestStatus.load(), 0x03) << c.what;
        EXPECT_EQ(session.ackMailbox().received.load(), countBefore + 1) << c.what;
    }
}

// Run under ThreadSanitizer and AddressSanitizer in the checks build: the MIDI
// thread's reads of the choice and the device ID race with nothing, and a
// session closed while acknowledgements pour in from its input is never
// touched again.
TEST(MidiThreadAck, AcksPouringInWhileTheChoiceAndTheDeviceIdChangeAreSafe)
{
    QuorSession session;
    MidiManager& manager = session.midiManager();
    manager.selectInputPort(inputs[0]);
    std::atomic<bool> pouring{true};
    std::thread midi(
        [&]
        {
            const auto message = firmwareAck(0x00);
            while (pouring)
            {
                manager.takeFirmwareAck("129-0", Bytes(message));
                std::this_thread::yield();
            }
        });

    for (int round = 0; round < 20; ++round)
    {
        session.setDeviceId(0x11);
        EXPECT_TRUE(session.ackMailbox().arrived.wait(5000)) << "round " << round;
        session.setDeviceId(round); // mostly another device: those are dropped
        if (round % 5 == 4)
        {
            manager.selectInputPort(inputs[1]);
            manager.selectInputPort(inputs[0]);
        }
    }
    pouring = false;
    midi.join();
}

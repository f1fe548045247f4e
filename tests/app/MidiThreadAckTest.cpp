// Firmware acknowledgements taken on a thread of their own, as the framework's
// MIDI thread hands them over, while the message thread goes on with its own
// work or changes the choice of port, the device ID and the page.

#include <gtest/gtest.h>

#include "app/ThessaryEditor.h"
#include "app/FirmwareUpdatePage.h"
#include "midi/MidiManager.h"
#include "core/Dispatcher.h"
#include "core/SysExWriters.h"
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
FirmwareUpdatePage& pageOf(ThessaryEditor& panel)
{
    return *dynamic_cast<FirmwareUpdatePage*>(panel.tabs->getTabContentComponent(0));
}

// Two synths of the same name; the second is chosen.
const juce::Array<juce::MidiDeviceInfo> inputs{juce::MidiDeviceInfo("Quor", "129-0"),
                                               juce::MidiDeviceInfo("Quor", "130-0")};
} // namespace

TEST(MidiThreadAck, ReachesTheWaitWithoutTheMessageLoopAndOnlyFromTheChosenPort)
{
    MidiManager manager;
    ThessaryEditor panel(&manager);
    auto& page = pageOf(panel);
    manager.selectInputPort(inputs[1]);
    page.updateAckEvent.reset();
    const auto countBefore = page.updateAckCount.load();

    // The test holds the message thread in the wait: nothing posted could run.
    const auto fromChosen = firmwareAck(0x03);
    std::thread midi([&] { manager.takeFirmwareAck("130-0", Bytes(fromChosen)); });
    EXPECT_TRUE(page.updateAckEvent.wait(5000));
    midi.join();
    EXPECT_EQ(page.updateAckStatus.load(), 0x03);
    EXPECT_EQ(page.updateAckCount.load(), countBefore + 1);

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
        EXPECT_FALSE(page.updateAckEvent.wait(0)) << c.what;
        EXPECT_EQ(page.updateAckStatus.load(), 0x03) << c.what;
        EXPECT_EQ(page.updateAckCount.load(), countBefore + 1) << c.what;
    }
}

// Run under ThreadSanitizer and AddressSanitizer in the checks build: the MIDI
// thread's reads of the choice, the device ID and the page race with nothing,
// and a page destroyed while acknowledgements pour in is never touched again.
TEST(MidiThreadAck, AcksPouringInWhileTheChoiceAndThePageChangeAreSafe)
{
    MidiManager manager;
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
        auto panel = std::make_unique<ThessaryEditor>(&manager);
        auto& page = pageOf(*panel);
        manager.deviceId = 0x11;
        EXPECT_TRUE(page.updateAckEvent.wait(5000)) << "round " << round;
        manager.deviceId = round; // mostly another device: those are dropped
        if (round % 5 == 4)
        {
            manager.selectInputPort(inputs[1]);
            manager.selectInputPort(inputs[0]);
        }
        panel.reset();
    }
    pouring = false;
    midi.join();
    EXPECT_EQ(manager.dispatchTargets().firmwarePage, nullptr);
}

// The manager's side of an incoming message on the message thread: which
// port is the chosen synth's, and the page it reaches.

#include <gtest/gtest.h>

#include "app/ThessaryEditor.h"
#include "app/FirmwareUpdatePage.h"
#include "midi/MidiManager.h"
#include "core/SysExWriters.h"

#include <memory>
#include <string>

using namespace quor;

namespace
{
struct IncomingFixture : testing::Test
{
    MidiManager manager;
    std::unique_ptr<ThessaryEditor> panel = std::make_unique<ThessaryEditor>(&manager);
    FirmwareUpdatePage& page = *panel->firmwarePage();
};
} // namespace

// The manager keeps the chosen port's identifier, and judges every later
// message by its real sender against that port alone.
TEST_F(IncomingFixture, TheChosenPortIsThePortChosenByItsIdentifier)
{
    const juce::Array<juce::MidiDeviceInfo> inputs{juce::MidiDeviceInfo("Midi Through", "14-0"),
                                                   juce::MidiDeviceInfo("Quor", "129-0"),
                                                   juce::MidiDeviceInfo("Quor", "130-0")};
    const auto info = writeSystemInfoReply(0x11, {0x0001, 0x0103, 1, 0x0002});
    auto accepted = [&](const std::string& source)
    {
        page.softwareVersionValue.setText("-", juce::dontSendNotification);
        manager.dispatch(source, Bytes(info));
        return page.softwareVersionValue.getText() != "-";
    };

    manager.selectInputPort(inputs[2]);
    EXPECT_TRUE(manager.hasChosenInput());
    EXPECT_EQ(manager.acceptanceRule().chosenInputIdentifier, "130-0");
    EXPECT_TRUE(accepted("130-0"));
    EXPECT_FALSE(accepted("129-0")) << "the first port of the same name is another synth";

    // No list is read per message: the chosen port stays the one, wherever it is listed now.
    manager.selectInputPort(inputs[1]);
    EXPECT_TRUE(accepted("129-0"));
    EXPECT_FALSE(accepted("130-0"));
    EXPECT_FALSE(accepted("131-0")) << "a port that took the chosen one's place";

    manager.selectInputPort({});
    EXPECT_EQ(manager.acceptanceRule().chosenInputIdentifier, "") << "none chosen";
    EXPECT_FALSE(manager.hasChosenInput());
    EXPECT_FALSE(accepted("129-0"));
    EXPECT_FALSE(accepted(""));

    manager.selectInputPort(inputs[1]);
    manager.deviceId = 5;
    EXPECT_FALSE(accepted("129-0")) << "the device ID follows the manager";
}

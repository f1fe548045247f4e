// The manager's side of an incoming message on the message thread: which
// port is the chosen synth's, and what reaches the session.

#include <gtest/gtest.h>

#include "core/SysExWriters.h"
#include "midi/MidiManager.h"
#include "session/QuorSession.h"

#include <memory>
#include <string>

using namespace quor;

namespace
{
struct IncomingFixture : testing::Test, QuorSession::Listener
{
    QuorSession session;
    MidiManager& manager = session.midiManager();
    int infosHeard = 0;

    IncomingFixture() { session.addListener(*this); }
    ~IncomingFixture() override { session.removeListener(*this); }
    void systemInformationReceived(const SystemInfo&) override { ++infosHeard; }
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
        const int before = infosHeard;
        manager.dispatch(source, Bytes(info));
        return infosHeard == before + 1;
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
    session.setDeviceId(5);
    EXPECT_FALSE(accepted("129-0")) << "the device ID is the session's";
}

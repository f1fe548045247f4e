// The session as the windows and the command line see it: what it registers
// with the MIDI link for its life, the one device ID, and the replies and
// synth state it keeps and tells its listeners of.

#include <gtest/gtest.h>

#include "core/SysExWriters.h"
#include "session/QuorSession.h"
#include "support/SynthReplies.h"

#include <memory>
#include <string>
#include <vector>

using namespace quor;
using namespace quor::fixtures;

namespace
{
struct Heard : QuorSession::Listener
{
    std::vector<SystemInfo> infos;
    std::vector<SerialNumber> serials;
    int stateChanges = 0;

    void systemInformationReceived(const SystemInfo& info) override { infos.push_back(info); }
    void serialNumberReceived(const SerialNumber& digits) override { serials.push_back(digits); }
    void synthStateChanged() override { ++stateChanges; }
};

// A session with both ends recorded: heard takes what listeners are told, sent takes what the
// manager sends. The session is declared first, so it is built before the reference into it and
// destroyed after heard and sent.
struct SessionFixture : testing::Test
{
    QuorSession session;
    MidiManager& manager = session.midiManager();
    Heard heard;
    std::vector<ByteVector> sent;

    SessionFixture()
    {
        session.addListener(heard);
        manager.sendObserver = [this](Bytes m) { sent.emplace_back(m.begin(), m.end()); };
    }
    ~SessionFixture() override
    {
        // Both hooks point into this fixture, and sent and heard are destroyed before the session,
        // so they are taken off while everything still exists.
        manager.sendObserver = nullptr;
        session.removeListener(heard);
    }

    // As the dispatcher hands on an accepted message.
    void handle(const ByteVector& message)
    {
        // Goes straight to the registered targets and not through manager.dispatch, so a test
        // needs no chosen input port.
        handleAcceptedMessage(manager.dispatchTargets(), Bytes(message));
    }
};
} // namespace

TEST(Session, RegistersItsRecordsWithTheLinkForItsLife)
{
    auto session = std::make_unique<QuorSession>();
    // The targets point at the session's own objects, so the state found here must be the very one
    // that synthState() returns.
    const auto targets = session->midiManager().dispatchTargets();
    EXPECT_EQ(targets.synthState, &session->synthState());
    EXPECT_NE(targets.requestContext, nullptr);
    EXPECT_NE(targets.replyListener, nullptr);
    EXPECT_TRUE(session->midiManager().acceptanceRule().hasSynthState);
    EXPECT_EQ(session->midiManager().acceptanceRule().deviceId, sysex::defaultDeviceId);
    EXPECT_FALSE(session->updateRunning());
}

TEST_F(SessionFixture, TheOneDeviceIdIsWhatRequestsCarryAndWhatIsAccepted)
{
    EXPECT_EQ(session.deviceId(), 17);
    struct Case
    {
        int set;
        bool taken;
        int held;
    };
    // The cases run in order on one session: 32 and -1 lie outside 0 to 31 and are refused, so the
    // 31 set before them is still held. The last case goes back to 17, the ID the session started
    // with.
    for (const auto& c : {Case{5, true, 5}, Case{0, true, 0}, Case{31, true, 31}, Case{32, false, 31},
                          Case{-1, false, 31}, Case{0x11, true, 17}})
    {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(session.setDeviceId(c.set), c.taken);
        EXPECT_EQ(session.deviceId(), c.held);
        EXPECT_EQ(manager.acceptanceRule().deviceId, c.held) << "acceptance reads another ID";
        sent.clear();
        session.requestSystemInformation();
        const auto d = static_cast<std::uint8_t>(c.held);
        // One call sends two requests, 0x34 and then 0x38, each with the device ID in its fourth
        // byte.
        EXPECT_EQ(sent, (std::vector<ByteVector>{{0xF0, 0x3E, 0x22, d, 0x34, 0x00, 0x00, 0x00, 0xF7},
                                                 {0xF0, 0x3E, 0x22, d, 0x38, 0x00, 0x00, 0x00, 0xF7}}));
    }

    // The patch name request a slot dump brings carries it too.
    session.setDeviceId(5);
    sent.clear();
    handle(slotDump(3, 0x01, 0x05));
    EXPECT_EQ(sent, (std::vector<ByteVector>{{0xF0, 0x3E, 0x22, 0x05, 0x22, 0x00, 0x01, 0x05, 0xF7}}));
}

TEST_F(SessionFixture, KeepsTheRepliesAndTheSynthStateAndTellsItsListeners)
{
    EXPECT_FALSE(session.systemInformation().has_value());
    EXPECT_EQ(session.synthVersion(), (FirmwareVersion{0, 0}));
    // The version travels in 7-bit bytes: 0x00, 0x02, 0x03 give 2 * 128 + 3 = 259 = 0x0103, which
    // synthVersion() splits into major 1 and minor 3.
    handle(systemInfoReply({0x00, 0x02, 0x03}, 1, {0x00, 0x00, 0x45}, {0x01, 0x7F, 0x7F}));
    handle(writeSerialNumberReply(0x11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 7}));
    ASSERT_EQ(heard.infos.size(), 1u);
    ASSERT_TRUE(session.systemInformation().has_value());
    EXPECT_EQ(session.systemInformation()->softwareVersion, 0x0103);
    EXPECT_EQ(session.synthVersion(), (FirmwareVersion{1, 3}));
    EXPECT_EQ(heard.serials, (std::vector<SerialNumber>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 7}}));
    EXPECT_EQ(session.serialNumber(), (SerialNumber{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 7}));
    // The two replies reach listeners through their own callbacks and do not count as a change of
    // synth state.
    EXPECT_EQ(heard.stateChanges, 0);

    ByteVector patch(patchSize, 0x11);
    handle(editBufferDump(Bytes(patch)));
    EXPECT_EQ(heard.stateChanges, 1);
    EXPECT_TRUE(std::equal(patch.begin(), patch.end(), session.synthState().patch().begin()));
    handle(slotDump(3, 0x01, 0x05));
    const ByteVector name(22, 'A');
    // The reply names no slot, only 0x01 0x05. It lands in slot 3 because the dump before it put
    // that pair there, so the dump has to come first.
    handle(writePatchNameReply(0x11, 0x01, 0x05, Bytes(name)));
    // One change each for the edit buffer, the slot dump and the name.
    EXPECT_EQ(heard.stateChanges, 3);
    EXPECT_STREQ(session.synthState().names()[3].data(), "AAAAAAAAAAAAAAAAAAAAAA");

    // Two sessions keep two states: nothing is shared through the process.
    QuorSession other;
    EXPECT_STREQ(other.synthState().names()[3].data(), "Unknown");
    EXPECT_TRUE(std::equal(defaultPatch.begin(), defaultPatch.end(), other.synthState().patch().begin()));
}

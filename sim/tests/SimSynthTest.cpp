/*
 * Passes messages to SimSynth::receive and checks the responses as plain values, with no ports and
 * no waiting. Replies are read back with the app's own readers, which holds the simulator and the
 * app to one message layout. The firmware tests split a small update file into messages and send
 * them under various faults and settings, looking at acknowledgements, version and power state.
 * Order matters to them: data counts only after a start message, and a new version shows only
 * after the end message.
 */
#include "SimSynth.h"

#include "support/FirmwareFixtures.h"

#include <gtest/gtest.h>

#include <set>

using namespace quor;
using namespace quor::sim;

namespace
{
// Copies each message before reading on, since the reader offers only its current one. The loop
// stops at whatever is not a message, an error as well as the end of the file, so a test that
// depends on the number of messages has to check it.
std::vector<ByteVector> splitMessages(const ByteVector& file)
{
    MemoryByteSource source(file);
    MessageReader reader(source);
    std::vector<ByteVector> messages;
    while (reader.next() == MessageRead::message)
        messages.emplace_back(reader.message().begin(), reader.message().end());
    return messages;
}

// The default device 0x11 is 17, the synth's own default; the framing tests pass others.
ByteVector request(std::uint8_t command, std::uint8_t p1 = 0, std::uint8_t p2 = 0, std::uint8_t device = 0x11)
{
    const auto r = makeRequest(device, command, p1, p2);
    return {r.begin(), r.end()};
}

// Takes the reply straight from the synth, not through receive, so it works even while the synth
// is off or hung and cannot disturb an update. value() throws if the reply cannot be read.
std::uint16_t reportedSoftwareVersion(const SimSynth& synth)
{
    return readSystemInfo(synth.systemInfoReply()).value().softwareVersion;
}

// Leaves out the first and last byte, which are the framing itself and above 0x7F. The message
// must not be empty, as front and back need a byte.
bool sevenBitBetweenFraming(const ByteVector& message)
{
    for (std::size_t i = 1; i + 1 < message.size(); ++i)
        if (message[i] > 0x7F)
            return false;
    return message.front() == 0xF0 && message.back() == 0xF7;
}

// A start message, three data messages whose byte 5 is not zero, and the end message.
const ByteVector smallUpdate = fixtures::updateFile({1, 0x10}, 3, 40);
} // namespace

TEST(SimSynthReplies, ReadBackByTheAppsReaders)
{
    // Each value differs from its default, so a reply built from fixed numbers would fail. Both
    // bytes of 0xBEEF have the top bit set, which a SysEx data byte cannot carry, so the reply
    // must spread them out.
    SynthSettings settings;
    settings.softwareVersion = 0x020A;
    settings.panelVersion = 0x0103;
    settings.fpgaVersion = 0xBEEF;
    settings.releaseKind = release::beta;
    settings.serial = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9};
    SimSynth synth(settings);

    const auto info = synth.receive(request(command::systemInfoRequest));
    ASSERT_EQ(info.messages.size(), 1u);
    // If the last byte the reader uses is at index n, F7 follows at n + 1 and the size is n + 2.
    // The reply is therefore exactly as long as the app needs.
    EXPECT_EQ(info.messages[0].size(), lastByteRead::systemInfoReply + 2);
    EXPECT_TRUE(sevenBitBetweenFraming(info.messages[0]));
    const auto system = readSystemInfo(info.messages[0]);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->softwareVersion, 0x020A);
    EXPECT_EQ(system->panelFirmwareVersion, 0x0103);
    EXPECT_EQ(system->fpgaVersion, 0xBEEF);
    EXPECT_EQ(system->releaseKind, release::beta);

    const auto serial = synth.receive(request(command::serialNumberRequest));
    ASSERT_EQ(serial.messages.size(), 1u);
    EXPECT_EQ(serial.messages[0].size(), lastByteRead::serialNumberReply + 2);
    EXPECT_EQ(readSerialNumber(serial.messages[0]), settings.serial);

    // Bank and number differ, so swapping them would show, and 0x7F is the highest value one data
    // byte can hold.
    const auto name = synth.receive(request(command::patchNameRequest, 3, 0x7F));
    ASSERT_EQ(name.messages.size(), 1u);
    EXPECT_EQ(name.messages[0].size(), lastByteRead::patchNameReply + 2);
    const auto reply = readPatchNameReply(name.messages[0]);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bank, 3);
    EXPECT_EQ(reply->number, 0x7F);
    EXPECT_TRUE(reply->checksumOk);
    EXPECT_EQ(std::string(reply->name.begin(), reply->name.end()), patchName(3, 0x7F));

    for (const auto* message : {&info.messages[0], &serial.messages[0], &name.messages[0]})
        EXPECT_TRUE(hasQuorHeader(*message, sysex::defaultDeviceId));
}

TEST(SimSynthReplies, DumpsCarryValidChecksumsAndDistinctLocations)
{
    const SimSynth synth;
    const auto dumps = synth.allDumps();
    ASSERT_EQ(dumps.size(), 1 + slotCount);

    const auto patch = readPatchDump(dumps[0]);
    ASSERT_TRUE(patch);
    EXPECT_EQ(dumps[0].size(), lastByteRead::patchDump + 2);
    EXPECT_EQ(patch->bank, editBufferBank);
    EXPECT_TRUE(patch->checksumOk);
    EXPECT_TRUE(sevenBitBetweenFraming(dumps[0]));
    // The edit buffer is expected to hold the patch that slot 0 refers to, with its name in the
    // last patchNameLength bytes.
    const auto location = slotLocation(0);
    EXPECT_EQ(std::string(patch->patch.end() - patchNameLength, patch->patch.end()),
              patchName(location.bank, location.number));

    // A set keeps equal pairs once, so it reaches slotCount entries only if no two slots share a
    // location.
    std::set<std::pair<int, int>> locations;
    for (std::size_t slot = 0; slot < slotCount; ++slot)
    {
        // Index 0 is the edit buffer, so slot 0 is at index 1.
        const auto& message = dumps[1 + slot];
        const auto dump = readSlotDump(message);
        ASSERT_TRUE(dump) << slot;
        EXPECT_EQ(message.size(), lastByteRead::slotDump + 2);
        EXPECT_EQ(dump->slot, slot);
        EXPECT_TRUE(dump->checksumOk) << slot;
        EXPECT_TRUE(sevenBitBetweenFraming(message)) << slot;
        locations.emplace(dump->record[4], dump->record[5]);
    }
    EXPECT_EQ(locations.size(), slotCount);
}

TEST(SimSynthReplies, ADamagedSlotDumpFailsOnlyItsChecksum)
{
    const SimSynth synth;
    const auto good = synth.slotDump(5);
    const auto bad = synth.slotDumpWithWrongChecksum(5);
    const auto read = readSlotDump(bad);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->checksumOk);
    EXPECT_EQ(read->slot, 5);
    // Has to come first: std::equal below takes its length from good alone and would run past a
    // shorter bad.
    ASSERT_EQ(bad.size(), good.size());
    // Leaves out the last two bytes, the checksum and F7. All before them must be the same, so the
    // damage is in the checksum and not in the data.
    EXPECT_TRUE(std::equal(good.begin(), good.end() - 2, bad.begin()));
}

TEST(SimSynthReplies, PatchNamesArePrintableAndUnique)
{
    std::set<std::string> names;
    // Covers all 128 * 128 = 16384 pairs two data bytes can name, not just the banks that slots
    // refer to.
    for (int bank = 0; bank < 128; ++bank)
        for (int number = 0; number < 128; ++number)
        {
            const auto name = patchName(static_cast<std::uint8_t>(bank), static_cast<std::uint8_t>(number));
            ASSERT_EQ(name.size(), patchNameLength);
            // The range from 0x20 to 0x7E also keeps each character a valid SysEx data byte.
            for (const char c : name)
                ASSERT_TRUE(c >= 0x20 && c < 0x7F) << name;
            names.insert(name);
        }
    EXPECT_EQ(names.size(), 128u * 128u);
}

TEST(SimSynthFraming, AnswersOnlyWellFramedMessagesForItsDevice)
{
    struct Case
    {
        const char* what;
        ByteVector message;
    };
    // The requests among these each break the framing or the length of a good one. Byte 5 must be
    // zero in a request, though the data messages of an update may have other values there. The
    // end and data messages are well formed but arrive with no update running.
    const Case ignored[] = {
        {"another device", request(command::systemInfoRequest, 0, 0, 0x12)},
        {"another manufacturer", {0xF0, 0x3F, 0x22, 0x11, 0x34, 0x00, 0x00, 0x00, 0xF7}},
        {"another model", {0xF0, 0x3E, 0x23, 0x11, 0x34, 0x00, 0x00, 0x00, 0xF7}},
        {"byte 5 set", {0xF0, 0x3E, 0x22, 0x11, 0x34, 0x01, 0x00, 0x00, 0xF7}},
        {"no closing F7", {0xF0, 0x3E, 0x22, 0x11, 0x34, 0x00, 0x00, 0x00}},
        {"a short request", {0xF0, 0x3E, 0x22, 0x11, 0x22, 0x00, 0x01, 0xF7}},
        {"a long request", {0xF0, 0x3E, 0x22, 0x11, 0x34, 0x00, 0x00, 0x00, 0x00, 0xF7}},
        {"only a header", {0xF0, 0x3E, 0x22, 0x11, 0x34}},
        {"an end without an update", fixtures::endMessage()},
        {"a data message without an update", fixtures::dataMessage(20)},
        {"a note", {0x90, 0x40, 0x7F}},
        {"nothing", {}},
    };
    for (const auto& [what, message] : ignored)
    {
        // A new synth for each case, so that nothing carries over from the one before.
        SimSynth synth;
        const auto response = synth.receive(message);
        EXPECT_EQ(response.kind, Response::Kind::ignored) << what;
        EXPECT_TRUE(response.messages.empty()) << what;
        // Data is taken only during an update, so a second refusal proves that the message before
        // it did not start one.
        EXPECT_EQ(synth.receive(fixtures::dataMessage(20)).kind, Response::Kind::ignored)
            << what << ": an update began";
    }

    // A synth with another ID ignores requests to the default device and puts its own ID into its
    // replies.
    SynthSettings five;
    five.deviceId = 5;
    SimSynth synth(five);
    EXPECT_TRUE(synth.receive(request(command::systemInfoRequest)).messages.empty());
    const auto answer = synth.receive(request(command::systemInfoRequest, 0, 0, 5));
    ASSERT_EQ(answer.messages.size(), 1u);
    EXPECT_TRUE(hasQuorHeader(answer.messages[0], 5));
    // Firmware messages follow the same rule: a file for device 0x11 is not taken.
    EXPECT_EQ(synth.receive(fixtures::startMessage({1, 0x10}, 0x11)).kind, Response::Kind::ignored);
    // The same start message with device 5 is taken, so the device byte alone decided the refusal
    // above.
    EXPECT_EQ(synth.receive(fixtures::startMessage({1, 0x10}, 5)).kind, Response::Kind::firmwareStart);
}

TEST(SimSynthFirmware, AcknowledgesEveryMessageButTheEndThenReportsTheFilesVersion)
{
    SimSynth synth;
    ASSERT_EQ(reportedSoftwareVersion(synth), 0x0105);
    const auto messages = splitMessages(smallUpdate);
    ASSERT_EQ(messages.size(), 5u);

    // Stops short of the last message, the end message, which is checked separately because it
    // gets no acknowledgement.
    for (std::size_t i = 0; i + 1 < messages.size(); ++i)
    {
        const auto response = synth.receive(messages[i]);
        EXPECT_EQ(response.kind, i == 0 ? Response::Kind::firmwareStart : Response::Kind::firmwareData);
        ASSERT_EQ(response.messages.size(), 1u) << i;
        // Compared byte for byte instead of being read back, so a mistake shared by writer and
        // reader cannot hide.
        EXPECT_EQ(response.messages[0],
                  (ByteVector{0xF0, 0x3E, 0x22, 0x11, 0x55, 0x00, 0x00, 0x00, 0x00, 0xF7}));
        EXPECT_EQ(response.delay.count(), 0);
        EXPECT_EQ(reportedSoftwareVersion(synth), 0x0105) << "changed before the end message";
    }
    const auto end = synth.receive(messages.back());
    EXPECT_EQ(end.kind, Response::Kind::firmwareEnd);
    EXPECT_TRUE(end.messages.empty());
    // The end message closes the update, so data is refused again, as before the start message.
    EXPECT_EQ(synth.receive(fixtures::dataMessage(20)).kind, Response::Kind::ignored) << "the update goes on";
    // The start message carried major 1 and minor 0x10, which make 0x0110 with the major in the
    // high byte.
    EXPECT_EQ(reportedSoftwareVersion(synth), 0x0110);
    // The refused data message is not counted: one start, three data and one end message.
    EXPECT_EQ(synth.messagesInUpdate(), 5u);
}

TEST(SimSynthFirmware, RequestsDuringAnUpdateAreAnsweredAndStayOutOfIt)
{
    SimSynth synth;
    // The expected file is the one being sent, so the request slipped in below would appear as a
    // difference if it were taken for part of the update.
    synth.expectFirmware(std::make_unique<MemoryByteSource>(smallUpdate));
    const auto messages = splitMessages(smallUpdate);
    for (std::size_t i = 0; i < messages.size(); ++i)
    {
        // Falls between the first and the second data message.
        if (i == 2)
        {
            const auto info = synth.receive(request(command::systemInfoRequest));
            EXPECT_EQ(info.kind, Response::Kind::request);
            ASSERT_EQ(info.messages.size(), 1u);
            EXPECT_EQ(info.messages[0][sysex::commandByte], command::systemInfoReply);
        }
        synth.receive(messages[i]);
    }
    EXPECT_TRUE(synth.firmwareVerdict().identical) << synth.firmwareVerdict().explanation;
}

TEST(SimSynthFirmware, FaultsShapeTheAcknowledgements)
{
    using std::chrono::microseconds;
    const auto messages = splitMessages(smallUpdate);
    struct Case
    {
        const char* what;
        FaultSettings faults;
        // Statuses acknowledged for the start and the three data messages.
        std::vector<std::vector<std::uint8_t>> acks;
        bool versionChanges;
    };
    // Faults count the start message as 1, so message 2 is the first data message and message 3
    // the second.
    FaultSettings failAt2;
    failAt2.failAt = 2;
    failAt2.failStatus = 9;
    FaultSettings silentFrom3;
    silentFrom3.silentFrom = 3;
    FaultSettings unacknowledgedFrom3;
    unacknowledgedFrom3.unacknowledgedFrom = 3;
    FaultSettings copies;
    copies.ackCopies = 3;
    // One refused message is enough to keep the old version, although later ones are acknowledged
    // with 0 and the end message arrives. Silence keeps it too, since a hung synth takes in
    // nothing more. Without acknowledgements the update goes through unseen and the version does
    // change.
    const Case cases[] = {
        {"no fault", {}, {{0}, {0}, {0}, {0}}, true},
        {"a refused message", failAt2, {{0}, {9}, {0}, {0}}, false},
        {"silence", silentFrom3, {{0}, {0}, {}, {}}, false},
        // The messages still arrive, end message included.
        {"no acknowledgements", unacknowledgedFrom3, {{0}, {0}, {}, {}}, true},
        {"copies", copies, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, true},
    };
    for (const auto& [what, faults, acks, versionChanges] : cases)
    {
        SimSynth synth({}, faults);
        // acks has four entries, for the start and the data messages, which leaves the end message
        // for after the loop.
        for (std::size_t i = 0; i < acks.size(); ++i)
        {
            const auto response = synth.receive(messages[i]);
            // A hung synth takes nothing in, so there is no message to number.
            EXPECT_EQ(response.firmwareMessage, response.kind == Response::Kind::ignored ? 0 : i + 1) << what;
            // One entry for each acknowledgement sent, so extra copies show in the length and a
            // missing one as an empty list.
            std::vector<std::uint8_t> statuses;
            for (const auto& ack : response.messages)
                statuses.push_back(readFirmwareAckStatus(ack).value());
            EXPECT_EQ(statuses, acks[i]) << what << ", message " << i + 1;
        }
        // No case gets an answer to the end message, so only the version tells afterwards whether
        // the update took effect.
        EXPECT_TRUE(synth.receive(messages.back()).messages.empty()) << what;
        EXPECT_EQ(synth.settings().softwareVersion == 0x0110, versionChanges) << what;
    }
}

// Silence is a hang: requests go unanswered too. Without acknowledgements the
// synth still answers them, and the fault can be lifted mid-update.
TEST(SimSynthFirmware, SilenceCoversRequestsWhileMissingAcksDoNot)
{
    FaultSettings silent;
    silent.silentFrom = 1;
    SimSynth hung({}, silent);
    // The count has not reached 1 yet, so the synth still answers.
    EXPECT_FALSE(hung.receive(request(command::systemInfoRequest)).messages.empty());
    // The message that sets off the hang already goes unanswered.
    EXPECT_TRUE(hung.receive(fixtures::startMessage()).messages.empty());
    EXPECT_TRUE(hung.receive(request(command::systemInfoRequest)).messages.empty());
    // With the fault cleared, only the hang the synth remembers can keep the next request
    // unanswered.
    hung.setFaults({});
    EXPECT_TRUE(hung.receive(request(command::systemInfoRequest)).messages.empty()) << "a hang lasts";

    FaultSettings unacknowledged;
    unacknowledged.unacknowledgedFrom = 1;
    SimSynth synth({}, unacknowledged);
    const auto messages = splitMessages(smallUpdate);
    EXPECT_TRUE(synth.receive(messages[0]).messages.empty());
    EXPECT_EQ(synth.receive(request(command::serialNumberRequest)).messages.size(), 1u);
    synth.setFaults({});
    // The data message is accepted, so the start message did open the update although nothing
    // acknowledged it. This fault leaves nothing behind once lifted, unlike a hang.
    const auto next = synth.receive(messages[1]);
    ASSERT_EQ(next.messages.size(), 1u);
    EXPECT_EQ(readFirmwareAckStatus(next.messages[0]), 0);
}

TEST(SimSynthFirmware, FaultCountRunsOnAcrossUpdatesUnlessEachUpdateMeetsIt)
{
    const auto messages = splitMessages(smallUpdate);
    for (const bool eachUpdate : {false, true})
    {
        SCOPED_TRACE(eachUpdate ? "each update" : "across updates");
        FaultSettings faults;
        faults.failAt = 2;
        faults.eachUpdate = eachUpdate;
        SimSynth synth({}, faults);
        synth.receive(messages[0]);
        // 1 is the default failStatus. at(0) throws if no acknowledgement came, where an index
        // would read past the end.
        ASSERT_EQ(readFirmwareAckStatus(synth.receive(messages[1]).messages.at(0)), 1);

        // The app gives up after a refusal and starts over from the start message.
        std::vector<std::uint8_t> statuses;
        // The first attempt used up numbers 1 and 2. If the count runs on, the retry is messages 3
        // to 7 and misses the fault at 2; if it starts again, the retry's first data message is
        // number 2 once more.
        for (const auto& message : messages)
            for (const auto& ack : synth.receive(message).messages)
                statuses.push_back(readFirmwareAckStatus(ack).value());
        // Four statuses for five messages, because the end message adds none.
        EXPECT_EQ(statuses, (std::vector<std::uint8_t>{0, std::uint8_t(eachUpdate ? 1 : 0), 0, 0}));
        // A retry that is refused again leaves the old version in place.
        EXPECT_EQ(synth.settings().softwareVersion == 0x0110, !eachUpdate);
    }
}

TEST(SimSynthFirmware, ASlotDumpGoesAheadOfEachAcknowledgement)
{
    FaultSettings faults;
    faults.slotDumpBeforeAck = true;
    faults.ackCopies = 2;
    SimSynth synth({}, faults);
    const auto messages = splitMessages(smallUpdate);
    for (std::size_t i = 0; i + 1 < messages.size(); ++i)
    {
        const auto response = synth.receive(messages[i]);
        // One dump and two acknowledgements: ackCopies repeats the acknowledgement but not the
        // dump ahead of it.
        ASSERT_EQ(response.messages.size(), 3u) << i;
        const auto dump = readSlotDump(response.messages[0]);
        ASSERT_TRUE(dump) << i;
        // The slot moves on with each message: slot 0 before the first acknowledgement, slot 3
        // before the fourth.
        EXPECT_EQ(dump->slot, i);
        EXPECT_TRUE(dump->checksumOk);
        EXPECT_EQ(response.messages[0], synth.slotDump(static_cast<std::uint8_t>(i)));
        EXPECT_EQ(readFirmwareAckStatus(response.messages[1]), 0);
        EXPECT_EQ(response.messages[2], response.messages[1]);
    }
    EXPECT_TRUE(synth.receive(messages.back()).messages.empty()) << "the end message is not acknowledged";
}

TEST(SimSynthFirmware, AckDeviceDelayAndWirePacing)
{
    const auto data = fixtures::dataMessage(3123); // 3125 bytes: one second on a DIN wire
    ASSERT_EQ(wireTime(data.size()), std::chrono::seconds(1));
    // 320 microseconds a byte, so ten bytes take 3200.
    ASSERT_EQ(wireTime(10), std::chrono::microseconds(3200));

    FaultSettings faults;
    faults.ackDevice = 0x05;
    faults.ackDelay = std::chrono::milliseconds(250);
    faults.dinPacing = true;
    SimSynth synth({}, faults);

    const auto start = fixtures::startMessage();
    const auto first = synth.receive(start);
    // The two delays add up, and the wire time is that of the message received, not of the
    // acknowledgement.
    EXPECT_EQ(first.delay, std::chrono::milliseconds(250) + wireTime(start.size()));
    ASSERT_EQ(first.messages.size(), 1u);
    EXPECT_TRUE(hasQuorHeader(first.messages[0], 0x05));

    // One second for the 3125 bytes and 250 ms of ack delay.
    EXPECT_EQ(synth.receive(data).delay, std::chrono::milliseconds(1250));

    // Replies to requests keep the synth's own device byte and have no ack delay.
    const auto info = synth.receive(request(command::systemInfoRequest));
    // A request is 9 bytes long, which makes 2880 microseconds; pacing applies to it although the
    // ack delay does not.
    EXPECT_EQ(info.delay, wireTime(9));
    EXPECT_TRUE(hasQuorHeader(info.messages.at(0), sysex::defaultDeviceId));
}

TEST(SimSynthComparison, FindsTheFirstDifference)
{
    const auto file = fixtures::updateFile({1, 0x10}, 3, 40);
    const auto messages = splitMessages(file);
    auto changed = messages;
    // Index 2 is the third message, which the explanation counts from 1, while it counts bytes
    // from 0.
    changed[2][17] ^= 0x01;
    auto truncated = messages;
    // Cuts from byte 30 up to the closing F7, which then stands at byte 30, where the file still
    // has data.
    truncated[3].erase(truncated[3].begin() + 30, truncated[3].end() - 1);
    auto extra = messages;
    // The copy of a data message goes in ahead of the end message, as the fifth. The file has its
    // end message there, and the two first differ in the command at byte 4.
    extra.insert(extra.end() - 1, messages[1]);
    const std::vector<ByteVector> stopped(messages.begin(), messages.begin() + 3);
    // An attempt broken off after three messages, then the whole file. The second start message
    // makes the comparison begin again, so the first attempt does not count against it.
    auto retried = stopped;
    retried.insert(retried.end(), messages.begin(), messages.end());

    struct Case
    {
        const char* what;
        std::vector<ByteVector> received;
        bool identical;
        // A piece of the explanation, enough to show which message and byte were found.
        std::string explanation;
    };
    const Case cases[] = {
        {"identical", messages, true, "firmware matches: 5 messages"},
        {"a changed byte", changed, false, "message 3 (1 = start message), byte 17 (0 = F0): received"},
        {"a shorter message", truncated, false,
         "message 4 (1 = start message), byte 30 (0 = F0): received F7"},
        {"an extra message", extra, false, "message 5 (1 = start message), byte 4"},
        {"a transfer that stopped", stopped, false, "received 3 of 5 messages"},
        {"a retry that went through", retried, true, "firmware matches: 5 messages"},
        {"nothing", {}, false, "no firmware start message"},
    };
    for (const auto& [what, received, identical, explanation] : cases)
    {
        SimSynth synth;
        synth.expectFirmware(std::make_unique<MemoryByteSource>(file));
        // In the last case the list is empty, so the verdict is asked for without a start message
        // having come.
        for (const auto& message : received)
            synth.receive(message);
        const auto verdict = synth.firmwareVerdict();
        EXPECT_EQ(verdict.identical, identical) << what << ": " << verdict.explanation;
        EXPECT_NE(verdict.explanation.find(explanation), std::string::npos)
            << what << ": " << verdict.explanation;
        EXPECT_EQ(verdict.explanation.find('\n'), std::string::npos) << what;
    }
}

// After the end message: off (restarting for a while, or shut down) and
// deaf to everything until powered on, then reporting the version it took,
// or the old one when it keeps it.
TEST(SimSynthFirmware, AfterTheEndMessageItRestartsOrShutsDown)
{
    using After = SynthSettings::AfterUpdate;
    const struct
    {
        After after;
        bool keepsOld;
        std::optional<std::chrono::milliseconds> offFor;
        std::uint16_t versionAfter;
    } cases[] = {
        {After::restart, false, std::chrono::milliseconds(1500), 0x0110},
        {After::restart, true, std::chrono::milliseconds(1500), 0x0105},
        {After::shutDown, false, std::nullopt, 0x0110},
    };
    for (const auto& c : cases)
    {
        SynthSettings settings;
        settings.afterUpdate = c.after;
        settings.restartTime = std::chrono::milliseconds(1500);
        FaultSettings faults;
        faults.keepsOldVersion = c.keepsOld;
        SimSynth synth(settings, faults);
        for (const auto& message : splitMessages(smallUpdate))
            synth.receive(message);
        // Off after a restart as well: the synth has no clock, so it stays off until its user
        // calls powerOn, however short restartTime is.
        EXPECT_FALSE(synth.poweredOn());
        // Nothing is answered while off, not even a request that needs no update.
        EXPECT_EQ(synth.receive(request(command::systemInfoRequest)).kind, Response::Kind::ignored);

        synth.powerOn();
        const auto info = synth.receive(request(command::systemInfoRequest));
        ASSERT_EQ(info.messages.size(), 1u);
        // The version was settled by the end message and outlasts the time off; with
        // keepsOldVersion it is still the one from the settings.
        EXPECT_EQ(readSystemInfo(info.messages[0]).value().softwareVersion, c.versionAfter);
    }
    // What the end message's response tells the program that keeps the clock.
    SynthSettings restarting;
    restarting.afterUpdate = After::restart;
    restarting.restartTime = std::chrono::milliseconds(700);
    SimSynth synth(restarting);
    Response end;
    // Each response replaces the one before, so the end message's is left after the loop.
    for (const auto& message : splitMessages(smallUpdate))
        end = synth.receive(message);
    EXPECT_TRUE(end.poweredOff);
    // The configured restartTime is handed on, for the caller to wait that long before powerOn.
    EXPECT_EQ(end.offFor, std::chrono::milliseconds(700));

    // By default the synth stays on. The loop below overwrites end, so nothing of the restarting
    // synth's response remains in it.
    SimSynth stays;
    for (const auto& message : splitMessages(smallUpdate))
        end = stays.receive(message);
    EXPECT_FALSE(end.poweredOff);
    EXPECT_TRUE(stays.poweredOn());
}

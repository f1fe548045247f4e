#include "core/RawMidi.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rawmidi;
using namespace std::chrono_literals;

TEST(RawMidi, OnlyACardsRawMidiBridgePortHasARawDeviceBehindIt)
{
    // Card 0: an MPU-401 UART (device 0) beside an FM synth; card 1: a USB
    // synth with two cables (device 0) and a device with two unnamed
    // subdevices (device 1); card 2: a device named only as a whole.
    const SubdeviceLookup cards = [](const DeviceAddress& a) -> std::optional<SubdeviceFacts>
    {
        if (a == DeviceAddress{0, 0, 0})
            return SubdeviceFacts{"MPU-401 UART", "", 1};
        if (a.card == 1 && a.device == 0 && a.subdevice < 2)
            return SubdeviceFacts{"Quor", "Quor MIDI " + std::to_string(a.subdevice + 1), 2};
        if (a.card == 1 && a.device == 1 && a.subdevice < 2)
            return SubdeviceFacts{"Interface", "", 2};
        if (a == DeviceAddress{2, 7, 0})
            return SubdeviceFacts{"Eighth", "", 1};
        return std::nullopt;
    };
    constexpr unsigned bridge = portType::midiGeneric | portType::hardware | portType::port;
    constexpr unsigned fmSynth =
        portType::midiGeneric | (1u << 2) /* GM */ | portType::synth | portType::hardware;
    constexpr unsigned wavetable = bridge | portType::synthesizer;
    constexpr unsigned virmidi = portType::midiGeneric | portType::software | portType::port;
    struct Case
    {
        const char* what;
        PortFacts facts;
        std::optional<DeviceAddress> expected;
    };
    const Case cases[] = {
        {"the UART's port", {true, bridge, 0, 0, "MPU-401 UART"}, DeviceAddress{0, 0, 0}},
        {"a USB synth's first cable", {true, bridge, 1, 0, "Quor MIDI 1"}, DeviceAddress{1, 0, 0}},
        {"its second cable", {true, bridge, 1, 1, "Quor MIDI 2"}, DeviceAddress{1, 0, 1}},
        {"an unnamed subdevice", {true, bridge, 1, 33, "Interface-1"}, DeviceAddress{1, 1, 1}},
        {"the last device", {true, bridge, 2, 224, "Eighth"}, DeviceAddress{2, 7, 0}},
        // The FM synth's port 0 would have gone to the UART's cable.
        {"a card's FM synth", {true, fmSynth, 0, 0, "OPL3 FM Port"}, std::nullopt},
        {"a wavetable synth", {true, wavetable, 0, 0, "MPU-401 UART"}, std::nullopt},
        {"a hardware port of another name", {true, bridge, 0, 0, "Emu10k1 Port 0"}, std::nullopt},
        {"a number with no subdevice", {true, bridge, 1, 2, "Quor MIDI 3"}, std::nullopt},
        {"past the bridge's numbering", {true, bridge, 0, 256, "MPU-401 UART"}, std::nullopt},
        {"a program's port", {false, bridge, 0, 0, "MPU-401 UART"}, std::nullopt},
        {"snd-virmidi: a software port", {true, virmidi, 0, 0, "MPU-401 UART"}, std::nullopt},
        {"a kernel client with no card", {true, bridge, -1, 0, "MPU-401 UART"}, std::nullopt},
        {"a negative port", {true, bridge, 0, -1, "MPU-401 UART"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceBehind(c.facts, cards), c.expected) << c.what;
    EXPECT_EQ(deviceBehind(cases[0].facts, {}), std::nullopt) << "no card to ask";
    EXPECT_EQ((DeviceAddress{2, 1, 3}).name(), "hw:2,1,3");
}

TEST(RawMidi, WritesOnlyIntoAnEmptyBufferAndNoMoreThanItHolds)
{
    EXPECT_EQ(pieceFor(16384, 16384, 8193), 8193u);
    EXPECT_EQ(pieceFor(16384, 16384, 20000), 16384u);
    EXPECT_EQ(pieceFor(16383, 16384, 10), 0u); // the driver is still sending
    EXPECT_EQ(pieceFor(0, 16384, 10), 0u);
    EXPECT_EQ(pieceFor(0, 0, 10), 0u);

    // Just after a write the driver may still be sending; once it has had
    // time to see its buffer empty it has stopped.
    EXPECT_TRUE(driverMayBeSending(0ms));
    EXPECT_TRUE(driverMayBeSending(19ms));
    EXPECT_FALSE(driverMayBeSending(20ms));
}

TEST(RawMidi, WaitsOnlyForWhatIsLeftOfTheStallTimeOut)
{
    EXPECT_EQ(waitAllowed(0ms, 1500ms), 1500ms);
    EXPECT_EQ(waitAllowed(1499ms, 1500ms), 1ms);
    // A part of a millisecond counts as a whole one, so a wait never overruns.
    EXPECT_EQ(waitAllowed(1499500us, 1500ms), std::nullopt);
    EXPECT_EQ(waitAllowed(1500ms, 1500ms), std::nullopt);
    EXPECT_EQ(waitAllowed(2s, 1500ms), std::nullopt);
}

namespace
{
// A driver's buffer that takes what it has room for; room comes back when the
// writer waits, in the amounts given, on a clock that only waiting moves.
struct FakeDevice
{
    std::vector<long> roomAfterEachWait; // -1: the device fails on that wait
    std::size_t room = 0;
    std::vector<std::uint8_t> taken;
    std::vector<std::size_t> offered;
    std::chrono::steady_clock::time_point clock{};
    std::chrono::milliseconds waitedFor{0};
    std::size_t waits = 0;
    bool failWrites = false;

    WriteTarget target()
    {
        WriteTarget t;
        t.write = [this](const std::uint8_t* data, std::size_t size) -> long
        {
            offered.push_back(size);
            if (failWrites)
                return -19;
            const auto n = std::min(size, room);
            taken.insert(taken.end(), data, data + n);
            room -= n;
            return static_cast<long>(n);
        };
        t.waitForRoom = [this](std::chrono::milliseconds timeout)
        {
            const auto i = waits++;
            if (i < roomAfterEachWait.size())
            {
                if (roomAfterEachWait[i] < 0)
                    return WriteTarget::Room::failed;
                clock += 1ms;
                room += static_cast<std::size_t>(roomAfterEachWait[i]);
                return WriteTarget::Room::ready;
            }
            clock += timeout;
            waitedFor += timeout;
            return WriteTarget::Room::timedOut;
        };
        t.now = [this] { return clock; };
        return t;
    }
};

std::vector<std::uint8_t> sysexOf(std::size_t size)
{
    std::vector<std::uint8_t> message(size, 0x00);
    for (std::size_t i = 1; i + 1 < size; ++i)
        message[i] = static_cast<std::uint8_t>(i & 0x7F);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}
} // namespace

TEST(RawMidi, WritesAMessageLargerThanTheBufferWholeAndInOrder)
{
    const auto message = sysexOf(8193);
    FakeDevice device;
    device.room = 4096;
    device.roomAfterEachWait = {0, 1000, 3096, 5000};

    EXPECT_TRUE(writeAll(message, device.target(), 1500ms));
    EXPECT_EQ(device.taken, message);
    // Each write offers all that is left, from where the last one stopped;
    // one that finds no room waits for some.
    EXPECT_EQ(device.offered, (std::vector<std::size_t>{8193, 4097, 4097, 4097, 3097, 3097, 1, 1}));
}

TEST(RawMidi, FailsWhenTheDeviceTakesNothingForTheStallTimeOut)
{
    const auto message = sysexOf(6000);
    FakeDevice device;
    device.room = 4096;
    // Trickles of room keep the write alive; then nothing comes.
    device.roomAfterEachWait = {10, 10};

    EXPECT_FALSE(writeAll(message, device.target(), 1500ms));
    EXPECT_EQ(device.taken.size(), 4116u);
    // One wait for the whole time-out, counted from the last byte taken.
    EXPECT_EQ(device.waitedFor, 1500ms);
    EXPECT_NE(device.taken.back(), 0xF7);
}

TEST(RawMidi, FailsAtOnceWhenTheDeviceFails)
{
    const auto message = sysexOf(6000);

    FakeDevice gone;
    gone.room = 4096;
    gone.roomAfterEachWait = {-1};
    EXPECT_FALSE(writeAll(message, gone.target(), 1500ms));
    EXPECT_EQ(gone.waitedFor, 0ms);

    FakeDevice refusing;
    refusing.failWrites = true;
    EXPECT_FALSE(writeAll(message, refusing.target(), 1500ms));
    EXPECT_EQ(refusing.offered.size(), 1u);
    EXPECT_EQ(refusing.waits, 0u);
}

// Long SysEx through the MIDI manager on real sequencer ports: a program's
// port (a framework virtual input, as the simulator uses), a driver's port
// (snd-virmidi, read back from its raw MIDI device), several senders at once,
// and ports that go away or stop reading. Firmware messages run to 8193 bytes
// and must arrive whole or visibly not at all.

#include <gtest/gtest.h>

#include "core/SysExWriters.h"
#include "midi/MidiManager.h"
#include "session/QuorSession.h"
#include "support/ReceivedBytes.h"
#include "support/VirtualPorts.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace quor;

namespace
{
using Clock = std::chrono::steady_clock;
using quor::fixtures::uniqueName;
using quor::fixtures::waitUntil;
// A framework virtual input that keeps what arrives, as the simulator's does.
using Receiver = quor::fixtures::RecordingInput;

constexpr std::size_t firmwareMessageSize = 8193;

// F0 7D <tag> <number> ... F7 with a body that differs for every tag and number.
ByteVector sysEx(std::size_t size, std::uint8_t tag = 0, std::uint8_t number = 0)
{
    // The size must be at least 1, since front() and back() on an empty vector are undefined.
    ByteVector m(size);
    // The mask keeps body bytes below 0x80, so no status byte appears inside. Since 7 * 128 is a
    // multiple of 128, i * 7 alone would repeat every 128 bytes; adding i >> 7 shifts each block,
    // so a lost or repeated block shows. With tag 1 and number 0, i = 4 gives 28 + 31 = 59, while
    // i = 132 gives 60.
    for (std::size_t i = 1; i + 1 < size; ++i)
        m[i] = static_cast<std::uint8_t>((i * 7 + tag * 31u + number * 13u + (i >> 7)) & 0x7F);
    m.front() = 0xF0;
    // The header bytes go in only where they leave the last byte free for F7: at size 3, m[2] is
    // already the end. Tag and number are stored unmasked here, so callers keep them below 0x80.
    if (size > 3)
    {
        m[1] = 0x7D;
        m[2] = tag;
    }
    if (size > 4)
        m[3] = number;
    m.back() = 0xF7;
    return m;
}

// The raw MIDI device behind an snd-virmidi sequencer port "VirMIDI C-D",
// read as a plain stream of bytes.
class RawMidiReader
{
public:
    explicit RawMidiReader(const juce::String& sequencerPortName)
    {
        // "VirMIDI 2-0" leaves "2-0", which becomes /dev/snd/midiC2D0.
        const auto numbers = sequencerPortName.fromFirstOccurrenceOf("VirMIDI ", false, false);
        const auto path = "/dev/snd/midiC" + numbers.upToFirstOccurrenceOf("-", false, false) + "D" +
                          numbers.fromFirstOccurrenceOf("-", false, false);
        // Non-blocking, so neither the first read below nor the reader thread can hang in read().
        fd = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        // virmidi passes bytes on only once the device has been read from.
        std::uint8_t byte;
        // The result is dropped, so a byte taken here would be missing from what is received. The
        // reader must therefore be built before anything is sent to the port.
        [[maybe_unused]] const auto none = ::read(fd, &byte, 1);
        thread = std::thread(
            [this]
            {
                std::uint8_t buffer[1024];
                while (!stopping)
                {
                    pollfd p{fd, POLLIN, 0};
                    // The 20 ms timeout bounds how long the destructor waits, as the thread looks
                    // at the stop flag between polls. Timeouts and errors both go back to that
                    // check.
                    if (poll(&p, 1, 20) <= 0)
                        continue;
                    const auto n = ::read(fd, buffer, sizeof buffer);
                    if (n > 0)
                        received.append(buffer, static_cast<std::size_t>(n));
                }
            });
    }
    ~RawMidiReader()
    {
        // Stop, join, then close: closing first would leave the thread polling a descriptor number
        // that may already belong to something else.
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
    }

    bool isOpen() const { return fd >= 0; }
    fixtures::ReceivedBytes received;

private:
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

struct LongSysex : testing::Test
{
    // A skip in SetUp also keeps the test body from running. When the open fails there is no
    // handle to close.
    void SetUp() override
    {
        snd_seq_t* probe = nullptr;
        if (snd_seq_open(&probe, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
            GTEST_SKIP() << "no ALSA sequencer here; run through tests/env/midi-env";
        snd_seq_close(probe);
    }

    // A fatal assertion in here leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void select(const juce::String& portName)
    {
        const auto port = quor::fixtures::outputNamed(portName);
        ASSERT_TRUE(port.identifier.isNotEmpty()) << portName << " is not listed";
        manager.selectOutputPort(port);
        ASSERT_NE(manager.midiOutput, nullptr);
    }

    // Declared before the manager, which is a reference into it and is bound during construction.
    QuorSession session;

    MidiManager& manager = session.midiManager();
};
} // namespace

TEST_F(LongSysex, EverySizeArrivesWholeAtAProgramsPort)
{
    Receiver synth(uniqueName("LongSysex In"));
    ASSERT_NE(synth.port, nullptr);
    ASSERT_NO_FATAL_FAILURE(select(synth.name));

    // 5573 is the first size a program's port used to lose outright, 4097 the
    // first a driver's port used to cut.
    std::size_t expected = 0;
    for (const std::size_t size : {firmwareMessageSize, std::size_t{8192}, std::size_t{5573},
                                   std::size_t{5000}, std::size_t{4097}, std::size_t{1024}, std::size_t{9}})
    {
        SCOPED_TRACE(size);
        const auto message = sysEx(size, 1, static_cast<std::uint8_t>(size & 0x7F));
        EXPECT_TRUE(manager.sendMessage(Bytes(message)));
        // Waiting for each message before sending the next is what makes back() the one just sent.
        // A missing message ends the test, because later counts would be off by one.
        ASSERT_TRUE(synth.waitForCount(++expected));
        EXPECT_EQ(synth.messages().back(), message);
    }
    // Leaves time for a stray duplicate or fragment to turn up before the final count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(synth.count(), expected) << "nothing more than what was sent";
}

TEST_F(LongSysex, ShortMessagesKeepTheirPlaceAroundLongOnes)
{
    Receiver synth(uniqueName("LongSysex In"));
    ASSERT_NE(synth.port, nullptr);
    ASSERT_NO_FATAL_FAILURE(select(synth.name));

    // Channel messages of two and three bytes and a one-byte real-time message surround the long
    // ones. The whole list is compared at the end, so overtaking fails the test just as damage
    // does.
    const std::vector<ByteVector> sent{{0x90, 0x3C, 0x64},
                                       sysEx(firmwareMessageSize, 2),
                                       {0xB0, 0x07, 0x64},
                                       sysEx(9, 2, 1),
                                       {0xC0, 0x05},
                                       {0xE0, 0x00, 0x40},
                                       sysEx(firmwareMessageSize, 2, 2),
                                       {0xF8}};
    for (const auto& m : sent)
        EXPECT_TRUE(manager.sendMessage(Bytes(m)));
    ASSERT_TRUE(synth.waitForCount(sent.size())) << synth.count();
    EXPECT_EQ(synth.messages(), sent);
}

TEST_F(LongSysex, ABurstOfFirmwareMessagesArrivesWholeAndInOrder)
{
    Receiver synth(uniqueName("LongSysex In"));
    ASSERT_NE(synth.port, nullptr);
    ASSERT_NO_FATAL_FAILURE(select(synth.name));

    constexpr int burst = 50;
    std::vector<ByteVector> sent;
    // Built beforehand so that the sends follow each other without a pause: 50 messages, 409650
    // bytes, with no wait for the receiver in between.
    for (int i = 0; i < burst; ++i)
        sent.push_back(sysEx(firmwareMessageSize, 3, static_cast<std::uint8_t>(i)));
    for (const auto& m : sent)
        ASSERT_TRUE(manager.sendMessage(Bytes(m)));
    ASSERT_TRUE(synth.waitForCount(sent.size(), std::chrono::seconds(30))) << synth.count();
    const auto received = synth.messages();
    ASSERT_EQ(received.size(), sent.size());
    for (int i = 0; i < burst; ++i)
        EXPECT_TRUE(received[static_cast<std::size_t>(i)] == sent[static_cast<std::size_t>(i)])
            << "message " << i;
}

TEST_F(LongSysex, ADriversPortGetsEveryByteInOrderAtTheDevicesPace)
{
    juce::String virmidi;
    // Keeps the first matching port and ignores later ones.
    for (const auto& name : midiOutputNames())
        if (name.startsWith("VirMIDI ") && virmidi.isEmpty())
            virmidi = name;
    if (virmidi.isEmpty())
        GTEST_SKIP() << "no snd-virmidi port here";
    RawMidiReader device(virmidi);
    if (!device.isOpen())
        GTEST_SKIP() << "cannot read the raw MIDI device of " << virmidi;
    ASSERT_NO_FATAL_FAILURE(select(virmidi));

    // Paced at the rate of a MIDI cable, so a few firmware messages only.
    ByteVector expected;
    // 42901 bytes in all, about 14 seconds at a cable's 3125 bytes a second. The ten-second wait
    // below starts only after the last send has returned.
    const std::vector<std::size_t> sizes{firmwareMessageSize, 8192, 5000, 4097, 1024, 9, firmwareMessageSize,
                                         firmwareMessageSize};
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        const auto message = sysEx(sizes[i], 4, static_cast<std::uint8_t>(i));
        EXPECT_TRUE(manager.sendMessage(Bytes(message)));
        // The raw device yields a stream without message boundaries, so the messages are joined
        // and compared as one run of bytes.
        expected.insert(expected.end(), message.begin(), message.end());
    }
    ASSERT_TRUE(device.received.waitForSize(expected.size(), std::chrono::seconds(10)))
        << device.received.size() << " of " << expected.size() << " bytes";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(device.received.bytes() == expected)
        << "the device must see exactly the bytes sent, in order";
}

TEST_F(LongSysex, SendsFromTwoThreadsNeverInterleave)
{
    Receiver synth(uniqueName("LongSysex In"));
    ASSERT_NE(synth.port, nullptr);
    ASSERT_NO_FATAL_FAILURE(select(synth.name));

    // The firmware worker sends long messages while the message thread sends
    // short and middling ones.
    constexpr int longCount = 20, shortCount = 200;
    std::vector<ByteVector> longOnes, shortOnes;
    for (int i = 0; i < longCount; ++i)
        longOnes.push_back(sysEx(firmwareMessageSize, 5, static_cast<std::uint8_t>(i)));
    // Tag 6 tells these from the long ones' tag 5. The number wraps after 127 to stay a data byte,
    // so message 130 carries number 2.
    for (int i = 0; i < shortCount; ++i)
        shortOnes.push_back(sysEx(i % 2 == 0 ? 9 : 300, 6, static_cast<std::uint8_t>(i & 0x7F)));

    std::atomic<int> longFailures{0};
    // The worker only counts its failures; the checks run on the test's thread after the join.
    std::thread worker(
        [&]
        {
            for (const auto& m : longOnes)
                if (!manager.sendMessage(Bytes(m)))
                    ++longFailures;
        });
    int shortFailures = 0;
    for (const auto& m : shortOnes)
    {
        if (!manager.sendMessage(Bytes(m)))
            ++shortFailures;
        // Spreads the short sends over at least 100 ms, so that they fall among the long ones.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Joined before any fatal assertion, since leaving the test with a joinable std::thread would
    // terminate the program.
    worker.join();
    EXPECT_EQ(longFailures.load(), 0);
    EXPECT_EQ(shortFailures, 0);

    ASSERT_TRUE(synth.waitForCount(longCount + shortCount, std::chrono::seconds(30))) << synth.count();
    // The order between the two threads is open, but each thread's own order must hold. Sorting by
    // tag allows an exact comparison per sender, and a message mixed from both matches neither
    // list.
    std::vector<ByteVector> longReceived, shortReceived;
    for (const auto& m : synth.messages())
        (m.size() > 3 && m[2] == 5 ? longReceived : shortReceived).push_back(m);
    EXPECT_TRUE(longReceived == longOnes) << longReceived.size() << " long messages arrived whole";
    EXPECT_TRUE(shortReceived == shortOnes) << shortReceived.size() << " short messages arrived whole";
}

TEST_F(LongSysex, APortThatGoesAwayMidTransferFailsTheNextSendPromptly)
{
    // The program keeps another port, so only the port goes, not the program.
    Receiver otherPortOfTheProgram(uniqueName("LongSysex In"));
    Receiver synth(uniqueName("LongSysex In"));
    ASSERT_NE(synth.port, nullptr);
    ASSERT_NO_FATAL_FAILURE(select(synth.name));

    std::atomic<bool> failed{false};
    // A jthread, because the assertion below may leave the test early: its destructor then
    // requests a stop and joins, and the loop ends at its next check.
    std::jthread worker(
        [&](std::stop_token stop)
        {
            for (int i = 0; i < 2000 && !failed && !stop.stop_requested(); ++i)
                if (!manager.sendMessage(
                        Bytes(sysEx(firmwareMessageSize, 7, static_cast<std::uint8_t>(i & 0x7F)))))
                    failed = true;
        });
    // Three arrivals show that the transfer is under way before the port is closed.
    ASSERT_TRUE(synth.waitForCount(3));
    const auto closedAt = Clock::now();
    synth.close();
    const bool noticed = waitUntil([&] { return failed.load(); }, std::chrono::seconds(5));
    worker.request_stop();
    worker.join();
    EXPECT_TRUE(noticed) << "sends kept succeeding for 5 s after the port went away";
    // Measured after the join, so a send still in progress when the port went counts towards the
    // limit too.
    EXPECT_LT(Clock::now() - closedAt, std::chrono::seconds(5));
    // The failure must last: even a 9-byte message is refused afterwards.
    EXPECT_FALSE(manager.sendMessage(Bytes(sysEx(9))));

    manager.selectOutputPort({});
    EXPECT_EQ(manager.midiOutput, nullptr);
}

TEST_F(LongSysex, APortThatStopsReadingFailsTheSendAndNeverGetsAnF7)
{
    // A program that opened a port and never reads from it.
    snd_seq_t* deaf = nullptr;
    // Non-blocking mode also ends the reading loop below, where an empty queue returns a negative
    // code instead of waiting.
    ASSERT_GE(snd_seq_open(&deaf, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK), 0);
    const std::unique_ptr<snd_seq_t, int (*)(snd_seq_t*)> closer(deaf, snd_seq_close);
    const auto name = uniqueName("LongSysex Deaf");
    snd_seq_set_client_name(deaf, name.toRawUTF8());
    ASSERT_GE(snd_seq_create_simple_port(deaf, name.toRawUTF8(),
                                         SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION),
              0);
    ASSERT_NO_FATAL_FAILURE(select(name));

    const auto message = sysEx(firmwareMessageSize, 8);
    const auto started = Clock::now();
    // Sent from the same thread that would read, so nothing drains the pool during the send.
    EXPECT_FALSE(manager.sendMessage(Bytes(message))) << "its pool cannot hold a whole firmware message";
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << "the send must give up in bounded time";

    // Filled no further than the quarter of its pool kept for other senders.
    snd_seq_client_pool_t* pool = nullptr;
    // Allocated on the stack, so it needs no free.
    snd_seq_client_pool_alloca(&pool);
    ASSERT_GE(snd_seq_get_client_pool(deaf, pool), 0);
    // Checked before the events are read, as reading gives space back. With a pool of 200 cells,
    // at least 50 must be free.
    EXPECT_GE(snd_seq_client_pool_get_input_free(pool), snd_seq_client_pool_get_input_pool(pool) / 4);

    // What reached the program is a true beginning of the message, short of its F7.
    ByteVector arrived;
    snd_seq_event_t* event = nullptr;
    // The event belongs to the sequencer handle, so its bytes are copied before the next one is
    // fetched.
    while (snd_seq_event_input(deaf, &event) >= 0)
        if (event->type == SND_SEQ_EVENT_SYSEX)
        {
            const auto* data = static_cast<const std::uint8_t*>(event->data.ext.ptr);
            arrived.insert(arrived.end(), data, data + event->data.ext.len);
        }
    // An empty result would pass the prefix check without proving anything, and a longer one would
    // make std::equal read past the message.
    ASSERT_FALSE(arrived.empty());
    ASSERT_LT(arrived.size(), message.size());
    EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), message.begin()));
    // The body is 7-bit, so an F7 anywhere would mean that a cut message was passed off as
    // complete.
    EXPECT_EQ(std::find(arrived.begin(), arrived.end(), std::uint8_t{0xF7}), arrived.end());
}

// The synth on a real USB MIDI link: the kernel's USB MIDI driver on the
// host side ("Quor MIDI 1"), the synth on the USB gadget's raw MIDI device.
// Needs tests/env/midi-env --usb, which names the gadget's device in
// MIDI_ENV_GADGET_RAWMIDI and its plug in MIDI_ENV_UDC. Pulling the plug
// cannot be undone in that machine, so that test comes last.

#include <gtest/gtest.h>

#include "app/FirmwareUpdatePage.h"
#include "app/ThessaryEditor.h"
#include "core/SynthReplyListener.h"
#include "core/SynthState.h"
#include "core/SysExWriters.h"
#include "core/TransferLoop.h"
#include "midi/MidiManager.h"
#include "midi/RawMidiDevice.h"
#include "session/QuorSession.h"
#include "support/FirmwareFixtures.h"
#include "support/ReceivedBytes.h"
#include "support/SequencerInjector.h"
#include "support/SynthReplies.h"
#include "support/TransferWindow.h"
#include "support/VirtualPorts.h"
#include "support/WaitUntil.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace quor;
using namespace quor::fixtures;

namespace
{
using Clock = std::chrono::steady_clock;
const juce::String usbPortName = "Quor MIDI 1";

ByteVector sysEx(std::size_t size, std::uint8_t number)
{
    ByteVector m(size);
    for (std::size_t i = 1; i + 1 < size; ++i)
        m[i] = static_cast<std::uint8_t>((i * 7 + number * 13u + (i >> 7)) & 0x7F);
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
}

// Where two byte streams first differ, for a failure message.
std::string firstDifference(const ByteVector& got, const ByteVector& wanted)
{
    std::size_t at = 0;
    while (at < got.size() && at < wanted.size() && got[at] == wanted[at])
        ++at;
    if (at == got.size() && at == wanted.size())
        return "none";
    std::string text = "at byte " + std::to_string(at) + " of " + std::to_string(wanted.size()) + " (got " +
                       std::to_string(got.size()) + "):";
    for (std::size_t i = at; i < at + 8; ++i)
        text += " " + (i < got.size() ? std::to_string(got[i]) : std::string("-")) + "/" +
                (i < wanted.size() ? std::to_string(wanted[i]) : std::string("-"));
    return text;
}

// The synth's end of the cable: keeps every byte that arrives and, when
// asked, acknowledges each firmware start and data message at once.
class GadgetSynth
{
public:
    explicit GadgetSynth(const char* deviceName)
        : device(rawmidi::Device::open(deviceName, rawmidi::Device::input | rawmidi::Device::output))
    {
        if (device == nullptr)
            return;
        device->setInputBufferBytes(1 << 20);
        received.reserve(40 << 20);
        thread = std::thread([this] { run(); });
    }
    ~GadgetSynth()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    bool isOpen() const { return device != nullptr; }
    // Sends from the synth's side; only while it is not acking by itself.
    bool send(const ByteVector& m) { return device->write(Bytes(m), std::chrono::milliseconds(1500)); }
    std::atomic<bool> acking{false};
    ReceivedBytes received;
    std::atomic<int> firmwareMessages{0};

private:
    void run()
    {
        std::vector<std::uint8_t> buffer(1 << 16);
        while (!stopping)
        {
            const auto got = device->read(buffer.data(), buffer.size(), std::chrono::milliseconds(20));
            if (got < 0)
                return; // unplugged
            received.append(buffer.data(), static_cast<std::size_t>(got));
            for (long i = 0; i < got; ++i)
            {
                const auto byte = buffer[static_cast<std::size_t>(i)];
                pending.push_back(byte);
                if (byte == 0xF7)
                {
                    answer(pending);
                    pending.clear();
                }
            }
        }
    }

    void answer(const ByteVector& m)
    {
        if (m.size() <= sysex::commandByte || m.front() != 0xF0)
            return;
        const auto command = m[sysex::commandByte];
        if (command == command::firmwareStart || command == 0x17)
        {
            ++firmwareMessages;
            if (acking)
                device->write(Bytes(ack), std::chrono::milliseconds(1500));
        }
    }

    const ByteVector ack = writeFirmwareAck(0x11, 0x00);
    std::unique_ptr<rawmidi::Device> device;
    std::atomic<bool> stopping{false};
    ByteVector pending; // the message being read, on the reader's thread alone
    std::thread thread;
};

// The transfer over the manager's output, acknowledgements read from the
// host side's input.
class UsbLink final : public TransferLink, public juce::MidiInputCallback
{
public:
    explicit UsbLink(MidiManager& managerToUse) : manager(managerToUse) {}

    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override
    {
        const auto* data = message.getRawData();
        if (message.getRawDataSize() == 10 && data[sysex::commandByte] == command::firmwareAck)
        {
            status = data[8];
            ++acks;
            event.signal();
        }
    }

    bool shouldExit() const override { return false; }
    bool send(Bytes message) override
    {
        if (message.size() > sysex::commandByte && message[sysex::commandByte] == command::firmwareEnd)
            endMessageSent = true;
        return manager.sendMessage(message);
    }
    void clearAck() override { event.reset(); }
    bool waitForAck(int milliseconds) override { return event.wait(milliseconds); }
    std::uint8_t ackStatus() const override { return status; }
    std::uint64_t acksReceived() const override { return acks; }
    void progress(double, const std::string&) override {}

    std::atomic<bool> endMessageSent{false};

private:
    MidiManager& manager;
    juce::WaitableEvent event;
    std::atomic<std::uint8_t> status{0};
    std::atomic<std::uint64_t> acks{0};
};

// Which thread saw each firmware acknowledgement and each system information
// reply, and the replies' versions in the order they were handled.
class ThreadRecorder final : public SynthReplyListener
{
public:
    void systemInformationReceived(const SystemInfo& info) override
    {
        const std::scoped_lock lock(mutex);
        infoThreads.push_back(std::this_thread::get_id());
        infoVersions.push_back(info.softwareVersion & 0xFF);
    }
    void serialNumberReceived(const SerialNumber&) override {}
    void firmwareAckReceived(std::uint8_t) override
    {
        const std::scoped_lock lock(mutex);
        ackThreads.push_back(std::this_thread::get_id());
    }

    std::mutex mutex;
    std::vector<std::thread::id> ackThreads, infoThreads;
    std::vector<int> infoVersions;
};

// The sound card behind a sequencer port's identifier ("client-port"); -1 when none.
int cardOf(const juce::String& identifier)
{
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return -1;
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca(&info);
    const int client = identifier.upToFirstOccurrenceOf("-", false, false).getIntValue();
    const int card =
        snd_seq_get_any_client_info(seq, client, info) < 0 ? -1 : snd_seq_client_info_get_card(info);
    snd_seq_close(seq);
    return card;
}

struct UsbMidi : testing::Test
{
    void SetUp() override
    {
        gadgetName = std::getenv("MIDI_ENV_GADGET_RAWMIDI");
        if (gadgetName == nullptr || std::getenv("MIDI_ENV_UDC") == nullptr)
            GTEST_SKIP() << "no USB MIDI synth here; run through tests/env/midi-env --usb";
        gadget = std::make_unique<GadgetSynth>(gadgetName);
        ASSERT_TRUE(gadget->isOpen()) << gadgetName;
        const auto port = outputNamed(usbPortName);
        ASSERT_TRUE(port.identifier.isNotEmpty()) << usbPortName << " is not listed";
        manager.selectOutputPort(port);
        ASSERT_NE(manager.midiOutput, nullptr);
    }

    // Opens the host side's input, as the app does, feeding the link.
    std::unique_ptr<juce::MidiInput> listen(UsbLink& link)
    {
        for (const auto& device : juce::MidiInput::getAvailableDevices())
            if (device.name == usbPortName)
            {
                auto input = juce::MidiInput::openDevice(device.identifier, &link);
                if (input != nullptr)
                    input->start();
                return input;
            }
        return {};
    }

    const char* gadgetName = nullptr;
    std::unique_ptr<GadgetSynth> gadget;
    QuorSession session;
    MidiManager& manager = session.midiManager();
};
} // namespace

// One message on the link at a time, as in a transfer; the burst below puts
// many on it at once.
TEST_F(UsbMidi, EverySizeUpToAFirmwareMessageArrivesWholeAndInOrder)
{
    ByteVector expected;
    for (std::size_t size = 2; size <= 8193; ++size)
    {
        const auto message = sysEx(size, static_cast<std::uint8_t>(size & 0x7F));
        ASSERT_TRUE(manager.sendMessage(Bytes(message))) << size;
        expected.insert(expected.end(), message.begin(), message.end());
        ASSERT_TRUE(gadget->received.waitForSize(expected.size(), std::chrono::seconds(5)))
            << "the message of " << size << " bytes did not arrive";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // nothing more may come
    const auto got = gadget->received.bytes();
    EXPECT_TRUE(got == expected) << "the synth must see exactly the bytes sent, in order; they differ "
                                 << firstDifference(got, expected);
}

TEST_F(UsbMidi, FiftyFirmwareMessagesBackToBackArriveWhole)
{
    ByteVector expected;
    for (int i = 0; i < 50; ++i)
    {
        const auto message = sysEx(8193, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(manager.sendMessage(Bytes(message))) << i;
        expected.insert(expected.end(), message.begin(), message.end());
    }
    ASSERT_TRUE(gadget->received.waitForSize(expected.size(), std::chrono::seconds(60)))
        << gadget->received.size() << " of " << expected.size() << " bytes";
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // nothing more may come
    const auto got = gadget->received.bytes();
    EXPECT_TRUE(got == expected) << firstDifference(got, expected);
}

TEST_F(UsbMidi, AnUpdateArrivesByteForByte)
{
    const auto file = updateFile({1, 0x10}, 40, 8191);
    const TempFile path(file);
    UsbLink link(manager);
    const auto input = listen(link);
    ASSERT_NE(input, nullptr);
    gadget->acking = true;

    EXPECT_EQ(runTransfer(path.path(), link), transfer::completed);
    gadget->received.waitForSize(file.size(), std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // nothing more may come
    const auto got = gadget->received.bytes();
    EXPECT_TRUE(got == file) << firstDifference(got, file);
}

// A card's port is read from its raw input: the worker that holds it reads
// its acknowledgements where it waits for them, and what else arrives still
// reaches the message thread, in order. Let go, the port's own thread reads again.
TEST_F(UsbMidi, AcksAreReadWhereTheWorkerWaitsAndTheRestReachesTheMessageThreadInOrder)
{
    std::atomic<int> deviceId{sysex::defaultDeviceId};
    MidiManager own(deviceId);
    SynthState state;
    ThreadRecorder recorder;
    own.registerSynthState(state);
    own.registerReplyListener(recorder);
    own.selectInputPort(inputNamed(usbPortName));
    ASSERT_TRUE(own.isListening());

    std::atomic<bool> held{false}, done{false};
    std::thread::id workerId;
    std::thread worker(
        [&]
        {
            workerId = std::this_thread::get_id();
            held = own.holdInput(true);
            const auto until = Clock::now() + std::chrono::seconds(20);
            while (held && !done && Clock::now() < until)
                own.readInputHere(std::chrono::milliseconds(20));
            own.holdInput(false);
        });
    ASSERT_TRUE(waitUntil([&] { return held.load(); }, std::chrono::seconds(3)))
        << "the raw input was not held";
    for (std::uint8_t minor = 0; minor < 6; ++minor)
    {
        ASSERT_TRUE(gadget->send(systemInfoReply({1, minor})));
        ASSERT_TRUE(gadget->send(firmwareAck(0x00)));
        ASSERT_TRUE(gadget->send({0x90, 0x40, 0x7F})); // a note between them changes nothing
    }
    const bool allCame = pumpUntil(
        [&]
        {
            const std::scoped_lock lock(recorder.mutex);
            return recorder.ackThreads.size() == 6 && recorder.infoThreads.size() == 6;
        },
        10000);
    done = true;
    worker.join();
    ASSERT_TRUE(allCame) << "acks " << recorder.ackThreads.size() << ", replies "
                         << recorder.infoThreads.size();
    for (const auto& id : recorder.ackThreads)
        EXPECT_EQ(id, workerId) << "an acknowledgement was taken on another thread than the worker's";
    for (const auto& id : recorder.infoThreads)
        EXPECT_EQ(id, std::this_thread::get_id()) << "a reply was handled off the message thread";
    EXPECT_EQ(recorder.infoVersions, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    // Let go: the port's thread takes the next one to the listener.
    ASSERT_TRUE(gadget->send(firmwareAck(0x00)));
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            const std::scoped_lock lock(recorder.mutex);
            return recorder.ackThreads.size() == 7;
        },
        3000));
    {
        const std::scoped_lock lock(recorder.mutex);
        ASSERT_EQ(recorder.ackThreads.size(), 7u);
        EXPECT_NE(recorder.ackThreads.back(), workerId);
    }
    own.selectInputPort({});
    own.unregisterReplyListener(recorder);
    own.unregisterSynthState(state);
}

// Another program that reads the card's port through the sequencer holds
// its raw input: the port is then read through the sequencer, as before,
// never held by the worker, and the synth's acknowledgements still count.
TEST_F(UsbMidi, WithTheRawInputBusyThePortIsReadThroughTheSequencer)
{
    struct Ignore final : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override {}
    } ignore;
    const auto input = inputNamed(usbPortName);
    const auto other = juce::MidiInput::openDevice(input.identifier, &ignore);
    ASSERT_NE(other, nullptr);
    other->start();
    const int card = cardOf(input.identifier);
    ASSERT_GE(card, 0);
    EXPECT_EQ(rawmidi::Device::open("hw:" + std::to_string(card) + ",0,0", rawmidi::Device::input), nullptr)
        << "the raw input should be busy";

    std::atomic<int> deviceId{sysex::defaultDeviceId};
    MidiManager own(deviceId);
    SynthState state;
    ThreadRecorder recorder;
    own.registerSynthState(state);
    own.registerReplyListener(recorder);
    own.selectInputPort(input);
    ASSERT_TRUE(own.isListening()) << "the sequencer path must take over";
    EXPECT_FALSE(own.holdInput(true));
    EXPECT_FALSE(own.readInputHere(std::chrono::milliseconds(0)));
    ASSERT_TRUE(gadget->send(firmwareAck(0x00)));
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            const std::scoped_lock lock(recorder.mutex);
            return recorder.ackThreads.size() == 1;
        },
        3000))
        << "the synth's ack was lost";
    own.selectInputPort({});
    own.unregisterReplyListener(recorder);
    own.unregisterSynthState(state);
}

// Last: the plug stays out.
// The synth's port is a card's port, which the app reads from the card's raw
// input: no program's sequencer client can write to the app's input, and
// every ack the synth sends counts.
TEST_F(UsbMidi, TheSynthsAcksCountAndAnotherClientsWrittenToTheAppsInputDoNot)
{
    ThessaryEditor panel(session);
    ASSERT_TRUE(pumpUntil([&] { return manager.isListening(); }, 3000)) << "Quor MIDI 1 was not chosen";
    EXPECT_EQ(panel.midiInputBox.getText(), usbPortName);
    EXPECT_EQ(panel.midiOutputBox.getText(), usbPortName);

    Injector injector;
    ASSERT_NE(injector.handle, nullptr);
    const auto appInputs = injector.subscribersOf(inputNamed(usbPortName).identifier);
    EXPECT_TRUE(appInputs.empty()) << "the app's input should be the card's raw input, not a sequencer port";
    session.ackMailbox().arrived.reset();
    const auto countBefore = session.ackMailbox().received.load();
    for (const auto& to : appInputs)
        injector.sendTo(to, firmwareAck(0x00));
    pumpMessages(500);
    EXPECT_FALSE(session.ackMailbox().arrived.wait(0)) << "another client's ack was counted";

    ASSERT_TRUE(gadget->send(firmwareAck(0x04)));
    ASSERT_TRUE(pumpUntil([&] { return session.ackMailbox().arrived.wait(0); }, 3000))
        << "the synth's ack was lost";
    EXPECT_EQ(session.ackMailbox().latestStatus.load(), 0x04);
    EXPECT_EQ(session.ackMailbox().received.load(), countBefore + 1);
}

TEST_F(UsbMidi, UnpluggingMidTransferFailsPromptlyWithoutTheEndMessage)
{
    const auto file = updateFile({1, 0x10}, 400, 8191);
    const TempFile path(file);
    UsbLink link(manager);
    const auto input = listen(link);
    ASSERT_NE(input, nullptr);
    // Port boxes with no session of their own watch the synth's port go:
    // they open nothing, so the link's timing is the link's alone.
    juce::ComboBox inputBox, outputBox;
    PortBoxView inputView(inputBox, PortBoxView::Direction::input, nullptr);
    PortBoxView outputView(outputBox, PortBoxView::Direction::output, nullptr);
    PortWatch watch(
        [&]
        {
            inputView.follow(false);
            outputView.follow(false);
        });
    ASSERT_EQ(inputBox.getText(), usbPortName);
    ASSERT_EQ(outputBox.getText(), usbPortName);
    gadget->acking = true;

    std::atomic<std::uint8_t> result{0xFF};
    std::atomic<bool> done{false};
    Clock::time_point ended;
    std::thread transfer(
        [&]
        {
            result = runTransfer(path.path(), link);
            ended = Clock::now();
            done = true;
        });
    // Unplugged during the transfer, or at once should it have ended already.
    waitUntil([&] { return gadget->firmwareMessages >= 20 || done; }, std::chrono::seconds(60));
    {
        std::ofstream udc(std::getenv("MIDI_ENV_UDC"));
        udc << "\n";
    }
    const auto unplugged = Clock::now();
    // Bounded by the wait for the acknowledgement of a message sent just
    // before the plug was pulled (about four seconds); the margin is for a
    // loaded emulated machine, the time itself is printed, not judged.
    const bool finished = waitUntil([&] { return done.load(); }, std::chrono::seconds(30));
    ASSERT_TRUE(finished) << "the transfer hung after the device was unplugged";
    transfer.join();

    EXPECT_EQ(result, transfer::noAcknowledgement);
    EXPECT_FALSE(link.endMessageSent);
    const auto seconds = std::chrono::duration<double>(ended - unplugged).count();
    std::cout << "[ observed ] unplugged after " << gadget->firmwareMessages.load() << " messages; failed "
              << seconds << " s later; a send after that fails too: " << std::boolalpha
              << !manager.sendMessage(Bytes(sysEx(16, 1))) << "\n";

    // The boxes keep the synth's port, shown as gone.
    const auto gone = usbPortName + PortBoxView::goneSuffix;
    EXPECT_TRUE(pumpUntil([&] { return inputBox.getText() == gone; }, 3000)) << inputBox.getText();
    EXPECT_TRUE(pumpUntil([&] { return outputBox.getText() == gone; }, 3000)) << outputBox.getText();
}

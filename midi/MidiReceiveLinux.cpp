#include "midi/MidiReceive.h"

#include "core/SysExAssembly.h"
#include "midi/RawMidiDevice.h"
#include "midi/SequencerHandles.h"
#include "midi/SequencerPool.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Sequencer = sequencer::Handle;
using Decoder = sequencer::EventCoder;

// The most events the kernel keeps for a client that has not read them yet.
constexpr int inputPoolEvents = 2000;

// Hands each complete message in a sequencer event on: SysEx pieces joined
// when the chosen port sent them, anyone else's as they came, every other
// event as its bytes.
void handOn(const snd_seq_event_t& event, bool fromChosenPort, const std::string& sender,
            snd_midi_event_t* decoder, SysExAssembly& assembly, const MidiReceivePort::Handler& handler)
{
    if (event.type == SND_SEQ_EVENT_SYSEX)
    {
        const quor::Bytes piece(static_cast<const std::uint8_t*>(event.data.ext.ptr),
                                event.data.ext.ptr != nullptr ? event.data.ext.len : 0u);
        if (fromChosenPort)
            assembly.take(piece, [&](quor::Bytes message) { handler(sender, message); });
        else if (!piece.empty())
            handler(sender, piece);
        return;
    }
    std::uint8_t bytes[16];
    snd_midi_event_reset_decode(decoder);
    const long length = snd_midi_event_decode(decoder, bytes, sizeof bytes, &event);
    if (length > 0)
        handler(sender, quor::Bytes(bytes, static_cast<std::size_t>(length)));
}

// A card's port read through the card's raw MIDI device, which only the card
// writes to: every message comes from the chosen port, and goes on under its
// identifier. Holding the device also keeps the sequencer's bridge from
// reading the same bytes. The port's thread reads unless a caller holds the
// port (MidiReceivePort::hold); whoever reads holds readLock, so the bytes,
// their assembly and the handler's calls stay in arrival order.
class RawMidiReceivePort final : public MidiReceivePort
{
public:
    static std::unique_ptr<MidiReceivePort> open(const rawmidi::DeviceAddress& address,
                                                 const std::string& identifier, Handler handler)
    {
        auto device = rawmidi::Device::open(address.name(), rawmidi::Device::input);
        if (device == nullptr)
            return {};
        // The encoder parses the byte stream (running status, real-time bytes
        // inside a SysEx) into events; a SysEx comes in pieces of its buffer.
        snd_midi_event_t* rawEncoder = nullptr;
        if (snd_midi_event_new(encoderBytes, &rawEncoder) < 0)
            return {};
        Decoder encoder(rawEncoder);
        snd_midi_event_t* rawDecoder = nullptr;
        if (snd_midi_event_new(16, &rawDecoder) < 0)
            return {};
        Decoder decoder(rawDecoder);
        snd_midi_event_no_status(rawDecoder, 1);
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return {};
        return std::unique_ptr<MidiReceivePort>(new RawMidiReceivePort(
            std::move(device), std::move(encoder), std::move(decoder), wake, identifier, std::move(handler)));
    }

    ~RawMidiReceivePort() override
    {
        {
            const std::scoped_lock lock(readLock);
            stopping = true;
        }
        released.notify_all();
        wakeThread();
        thread.join();
        ::close(wakeFd);
    }

    bool hold(bool held) override
    {
        {
            // The port's thread holds readLock only while it reads what has come.
            const std::scoped_lock lock(readLock);
            heldByCaller = held;
        }
        if (held)
            wakeThread(); // out of its wait for bytes, to let go of the device
        else
            released.notify_all();
        return true;
    }

    bool readHere(std::chrono::milliseconds timeout) override
    {
        const std::scoped_lock lock(readLock);
        if (!heldByCaller || failed)
            return false;
        return readAvailable(timeout);
    }

private:
    static constexpr std::size_t encoderBytes = 256;

    RawMidiReceivePort(std::unique_ptr<rawmidi::Device> deviceToUse, Decoder encoderToUse,
                       Decoder decoderToUse, int wake, const std::string& identifier, Handler handlerToUse)
        : device(std::move(deviceToUse)), encoder(std::move(encoderToUse)), decoder(std::move(decoderToUse)),
          wakeFd(wake), sender(identifier), handler(std::move(handlerToUse)), thread([this] { run(); })
    {
    }

    void wakeThread()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }

    void run()
    {
        std::unique_lock lock(readLock);
        while (!stopping && !failed)
        {
            if (heldByCaller)
            {
                released.wait(lock, [this] { return stopping || !heldByCaller; });
                continue;
            }
            lock.unlock();
            const auto woke = device->waitForInputOrWake(wakeFd);
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wakeFd, &count, sizeof count);
            lock.lock();
            if (woke == rawmidi::Device::Wake::failed)
                failed = true;
            else if (!stopping && !heldByCaller)
                readAvailable(std::chrono::milliseconds(0));
        }
    }

    // Reads until nothing more has arrived, waiting up to timeout for the
    // first bytes; false once the device has failed. readLock held.
    bool readAvailable(std::chrono::milliseconds timeout)
    {
        std::uint8_t bytes[4096];
        for (auto wait = timeout;; wait = std::chrono::milliseconds(0))
        {
            const long got = device->read(bytes, sizeof bytes, wait);
            if (got < 0)
            {
                failed = true;
                return false;
            }
            if (got == 0)
                return true;
            take(quor::Bytes(bytes, static_cast<std::size_t>(got)));
        }
    }

    void take(quor::Bytes bytes)
    {
        for (const auto byte : bytes)
        {
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            const int complete = snd_midi_event_encode_byte(encoder.get(), byte, &event);
            if (complete > 0)
                handOn(event, true, sender, decoder.get(), assembly, handler);
        }
    }

    const std::unique_ptr<rawmidi::Device> device;
    const Decoder encoder; // readLock
    const Decoder decoder; // readLock
    const int wakeFd;
    const std::string sender;
    const Handler handler;
    SysExAssembly assembly; // readLock

    std::mutex readLock;              // held by whoever reads the device
    bool stopping = false;            // readLock
    bool failed = false;              // readLock
    bool heldByCaller = false;        // readLock
    std::condition_variable released; // heldByCaller or stopping changed
    std::thread thread;               // last: it starts once everything it uses exists
};

// A sequencer client of its own with one port that only the kernel's
// subscription to the chosen port feeds in normal use. Anyone may still
// write to a port that takes events, so every event goes on with the sender
// the kernel stamped on it.
class SequencerReceivePort final : public MidiReceivePort
{
public:
    static std::unique_ptr<MidiReceivePort> open(const juce::MidiDeviceInfo& device, Handler handler)
    {
        int client = 0, port = 0;
        if (!handler || !sequencer::parseAddress(device.identifier.toStdString(), client, port))
            return {};
        snd_seq_t* handle = nullptr;
        if (snd_seq_open(&handle, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
            return {};
        Sequencer seq(handle);
        snd_seq_set_client_name(handle, "Quor Manager");
        snd_seq_set_client_pool_input(handle, inputPoolEvents);
        // Room in the read buffer for the largest event the pool can hold: the
        // kernel hands back an event too big for the reader's buffer and keeps
        // it at the head of the queue, where it would block every later one.
        snd_seq_set_input_buffer_size(handle, (inputPoolEvents + 1) * sizeof(snd_seq_event_t));

        // The port at that address must be the one the caller was shown.
        snd_seq_port_info_t* portInfo = nullptr;
        snd_seq_port_info_alloca(&portInfo);
        constexpr unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
        if (snd_seq_get_any_port_info(handle, client, port, portInfo) < 0 ||
            (snd_seq_port_info_get_capability(portInfo) & readable) != readable ||
            device.name != juce::String::fromUTF8(snd_seq_port_info_get_name(portInfo)))
            return {};

        // A card's port is read from its raw MIDI device where that can be had.
        snd_seq_client_info_t* clientInfo = nullptr;
        snd_seq_client_info_alloca(&clientInfo);
        if (snd_seq_get_any_client_info(handle, client, clientInfo) >= 0)
        {
            const rawmidi::PortFacts facts{snd_seq_client_info_get_type(clientInfo) == SND_SEQ_KERNEL_CLIENT,
                                           snd_seq_port_info_get_type(portInfo),
                                           snd_seq_client_info_get_card(clientInfo), port,
                                           snd_seq_port_info_get_name(portInfo)};
            if (const auto address = rawmidi::deviceBehind(facts, rawmidi::inputSubdevice))
                if (auto raw = RawMidiReceivePort::open(*address, device.identifier.toStdString(), handler))
                    return raw;
        }

        // It takes events (which the kernel requires of any destination) but
        // offers no subscription, so no other program lists it as an output.
        const int ownPort =
            snd_seq_create_simple_port(handle, "Quor Manager In", SND_SEQ_PORT_CAP_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (ownPort < 0 || snd_seq_connect_from(handle, ownPort, client, port) < 0)
            return {};

        snd_midi_event_t* rawDecoder = nullptr;
        if (snd_midi_event_new(16, &rawDecoder) < 0)
            return {};
        Decoder decoder(rawDecoder);
        snd_midi_event_no_status(rawDecoder, 1); // every message with its own status byte

        const int count = snd_seq_poll_descriptors_count(handle, POLLIN);
        if (count <= 0)
            return {};
        std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
        if (snd_seq_poll_descriptors(handle, fds.data(), static_cast<unsigned>(count), POLLIN) != count)
            return {};
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return {};
        fds.back() = {wake, POLLIN, 0};
        return std::unique_ptr<MidiReceivePort>(new SequencerReceivePort(
            std::move(seq), std::move(decoder), std::move(fds), client, port, std::move(handler)));
    }

    ~SequencerReceivePort() override
    {
        stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fds.back().fd, &one, sizeof one);
        thread.join();
        ::close(fds.back().fd);
    }

private:
    SequencerReceivePort(Sequencer seqToUse, Decoder decoderToUse, std::vector<pollfd> fdsToUse, int client,
                         int port, Handler handlerToUse)
        : seq(std::move(seqToUse)), decoder(std::move(decoderToUse)), fds(std::move(fdsToUse)),
          sourceClient(client), sourcePort(port), handler(std::move(handlerToUse)), thread([this] { run(); })
    {
    }

    void run()
    {
        while (!stopping)
        {
            for (auto& fd : fds)
                fd.revents = 0;
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            if (!stopping)
                readAll();
        }
    }

    void readAll()
    {
        for (bool first = true;; first = false)
        {
            snd_seq_event_t* event = nullptr;
            const int result = snd_seq_event_input(seq.get(), &event);
            if (result == -EAGAIN && first && (fds.front().revents & POLLIN) != 0)
            {
                // Said readable, yet nothing can be read: an event that does
                // not fit the buffer stands at the head. Dropped, so that the
                // events behind it come through.
                snd_seq_drop_input(seq.get());
                assembly = {};
                return;
            }
            if (result == -ENOSPC)
            {
                // The kernel dropped events for want of room: a SysEx under
                // way may have lost a piece.
                assembly = {};
                continue;
            }
            if (result < 0 || event == nullptr)
                return;
            take(*event);
        }
    }

    void take(const snd_seq_event_t& event)
    {
        // Only the chosen port's pieces are joined; anyone else's go on as
        // they came, with their sender, for the rule to refuse.
        handOn(event, event.source.client == sourceClient && event.source.port == sourcePort,
               std::to_string(event.source.client) + "-" + std::to_string(event.source.port), decoder.get(),
               assembly, handler);
    }

    Sequencer seq;
    Decoder decoder;
    std::vector<pollfd> fds; // the sequencer's, then the wake-up's
    const int sourceClient;
    const int sourcePort;
    const Handler handler;
    SysExAssembly assembly; // the port's thread only
    std::atomic<bool> stopping{false};
    std::thread thread; // last: it starts once everything it uses exists
};
} // namespace

std::unique_ptr<MidiReceivePort> MidiReceivePort::open(const juce::MidiDeviceInfo& device, Handler handler)
{
    return SequencerReceivePort::open(device, std::move(handler));
}

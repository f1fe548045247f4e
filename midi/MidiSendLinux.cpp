#include "midi/MidiSend.h"

#include "midi/RawMidiDevice.h"
#include "midi/RawMidiSendPort.h"
#include "midi/SequencerHandles.h"
#include "midi/SequencerPool.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// The sequencer keeps an event's variable data in cells the size of an event.
constexpr std::size_t cellBytes = sizeof(snd_seq_event_t);

// Smaller pieces than this would cost a program more events than they save
// waiting, unless they are all that is left.
constexpr std::size_t leastPieceBytes = 256;

using sequencer::ClientPool;
using sequencer::queryPool;

using Sequencer = sequencer::Handle;
using Encoder = sequencer::EventCoder;

// A sequencer client of its own with one port, connected to the destination
// (a driver's port opens its device and takes events only while connected)
// but addressing each event to that port rather than to the subscribers: a
// destination that has gone away then fails the send instead of silently
// receiving nothing.
class SequencerSendPort final : public MidiSendPort
{
public:
    static std::unique_ptr<MidiSendPort> open(const juce::MidiDeviceInfo& device,
                                              const MidiSendOptions& options)
    {
        int client = 0, port = 0;
        if (!sequencer::parseAddress(device.identifier.toStdString(), client, port))
            return {};

        snd_seq_t* handle = nullptr;
        // Non-blocking: a direct event never waits in the kernel anyway, and
        // this way nothing there can hold a send forever.
        if (snd_seq_open(&handle, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
            return {};
        Sequencer sequencer(handle);
        snd_seq_set_client_name(handle, "Quor Manager");

        snd_seq_port_info_t* portInfo = nullptr;
        snd_seq_port_info_alloca(&portInfo);
        // The port at that address must be the one the caller was shown.
        if (snd_seq_get_any_port_info(handle, client, port, portInfo) < 0 ||
            (snd_seq_port_info_get_capability(portInfo) & SND_SEQ_PORT_CAP_WRITE) == 0 ||
            device.name != juce::String::fromUTF8(snd_seq_port_info_get_name(portInfo)))
            return {};
        snd_seq_client_info_t* clientInfo = nullptr;
        snd_seq_client_info_alloca(&clientInfo);
        if (snd_seq_get_any_client_info(handle, client, clientInfo) < 0)
            return {};

        // A card's port goes through its raw MIDI device where that can be
        // opened, and is then paced by the device itself.
        if (options.preferRawDevice)
        {
            const rawmidi::PortFacts facts{snd_seq_client_info_get_type(clientInfo) == SND_SEQ_KERNEL_CLIENT,
                                           snd_seq_port_info_get_type(portInfo),
                                           snd_seq_client_info_get_card(clientInfo), port,
                                           snd_seq_port_info_get_name(portInfo)};
            if (const auto address = rawmidi::deviceBehind(facts, rawmidi::outputSubdevice))
                if (auto raw = openRawMidiSendPort(*address, options))
                    return raw;
        }

        const int ownPort =
            snd_seq_create_simple_port(handle, device.name.toRawUTF8(), SND_SEQ_PORT_CAP_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (ownPort < 0 || snd_seq_connect_to(handle, ownPort, client, port) < 0)
            return {};

        snd_midi_event_t* rawEncoder = nullptr;
        if (snd_midi_event_new(16, &rawEncoder) < 0)
            return {};
        Encoder encoder(rawEncoder);

        pollfd descriptor{};
        if (snd_seq_poll_descriptors(handle, &descriptor, 1, POLLOUT) != 1)
            return {};

        // Only a program's port has an input pool to watch; a driver's port
        // (or one whose pool cannot be read) is paced by the clock instead.
        int inputPool = 0;
        ClientPool pool;
        if (snd_seq_client_info_get_type(clientInfo) == SND_SEQ_USER_CLIENT &&
            queryPool(descriptor.fd, client, pool))
            inputPool = std::max(0, pool.inputPool);

        return std::unique_ptr<MidiSendPort>(new SequencerSendPort(std::move(sequencer), std::move(encoder),
                                                                   descriptor.fd, ownPort, client, port,
                                                                   inputPool, options));
    }

    bool send(quor::Bytes message) override
    {
        if (message.empty())
            return false;
        if (message.front() == quor::sysex::start)
            return sendSysEx(message);
        return sendEncoded(message);
    }

private:
    SequencerSendPort(Sequencer sequencerToUse, Encoder encoderToUse, int fd, int ownPortToUse, int client,
                      int port, int inputPoolToUse, const MidiSendOptions& optionsToUse)
        : sequencer(std::move(sequencerToUse)), encoder(std::move(encoderToUse)), sequencerFd(fd),
          ownPort(ownPortToUse), destClient(client), destPort(port), inputPool(inputPoolToUse),
          options(optionsToUse),
          chunkBytes(chunkSizeFor(
              inputPoolToUse > 0 ? optionsToUse.chunkBytes : optionsToUse.driverChunkBytes, inputPoolToUse))
    {
    }

    // A piece may take at most half of a program's pool, so that it always
    // fits once the program has read what came before.
    static std::size_t chunkSizeFor(std::size_t wanted, int pool)
    {
        auto size = std::max<std::size_t>(1, wanted);
        if (pool > 0)
            size = std::min(size, bytesIn(static_cast<std::size_t>(pool) / 2));
        return size;
    }

    // The most SysEx bytes an event of the given number of cells carries: one
    // cell holds the event, the rest its data.
    static std::size_t bytesIn(std::size_t cells)
    {
        return std::max<std::size_t>(1, cells > 1 ? cells - 1 : 0) * cellBytes;
    }

    // Receivers (the framework's input, the kernel's raw MIDI side) join
    // SysEx pieces back into one stream of bytes.
    bool sendSysEx(quor::Bytes message)
    {
        for (std::size_t offset = 0; offset < message.size();)
        {
            const auto length = makeRoomFor(std::min(chunkBytes, message.size() - offset));
            if (length == 0)
                return false;
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            event.type = SND_SEQ_EVENT_SYSEX;
            snd_seq_ev_set_variable(&event, length, const_cast<std::uint8_t*>(message.data() + offset));
            if (!output(event))
                return false;
            offset += length;
        }
        return true;
    }

    bool sendEncoded(quor::Bytes message)
    {
        snd_midi_event_reset_encode(encoder.get());
        for (const auto byte : message)
        {
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            const int complete = snd_midi_event_encode_byte(encoder.get(), byte, &event);
            if (complete < 0)
                return false;
            if (complete > 0 && !deliver(event, 3))
                return false;
        }
        return true;
    }

    bool deliver(snd_seq_event_t& event, std::size_t bytes)
    {
        return makeRoomFor(bytes) > 0 && output(event);
    }

    // Waits until the receiver may take the next piece and says how many of
    // the wanted bytes it may be: a program's port as many as its pool has
    // room for, a driver's port all of them at cable pace. 0: give up.
    std::size_t makeRoomFor(std::size_t wanted)
    {
        if (inputPool > 0)
            return waitForProgramRoom(wanted);
        paceForDriver(wanted);
        return wanted;
    }

    bool output(snd_seq_event_t& event)
    {
        snd_seq_ev_set_source(&event, ownPort);
        snd_seq_ev_set_dest(&event, destClient, destPort);
        snd_seq_ev_set_direct(&event);
        return snd_seq_event_output_direct(sequencer.get(), &event) >= 0;
    }

    // An event that does not fit a program's pool is dropped, and the program
    // then throws away everything still waiting for it, earlier pieces of the
    // same SysEx included. So a piece goes only when it fits with a quarter of
    // the pool to spare for anyone else. Returns how many of the wanted bytes
    // may go now: all of them, or, when only part fits, a piece no smaller
    // than the least worth an event of its own; 0 once the program has gone or
    // taken nothing for the stall time-out.
    std::size_t waitForProgramRoom(std::size_t wanted)
    {
        const auto pool = static_cast<std::size_t>(inputPool);
        const auto spare = pool / 4;
        const auto least = std::min(wanted, leastPieceBytes);
        const auto started = Clock::now();
        const auto deadline = started + std::chrono::milliseconds(options.stallTimeoutMs);
        for (;;)
        {
            ClientPool state;
            if (!queryPool(sequencerFd, destClient, state))
                return 0; // the program has gone
            const auto free = static_cast<std::size_t>(std::max(0, state.inputFree));
            // A single cell carries no SysEx bytes.
            if (free > spare + 1)
            {
                const auto fits = std::min(wanted, (free - spare - 1) * cellBytes);
                if (fits >= least)
                    return fits;
            }
            const auto now = Clock::now();
            if (now >= deadline)
                return 0;
            // A program reads its pool empty as soon as its thread runs, most
            // often within a millisecond or two: ask again at once until then,
            // and only then back off.
            if (now - started < std::chrono::milliseconds(2))
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // Keeps the bytes believed to be still in the driver's buffer, draining at
    // the pacing rate, within the burst allowance.
    void paceForDriver(std::size_t bytes)
    {
        const double rate = options.driverPortBytesPerSecond;
        if (rate <= 0.0)
            return;
        const auto now = Clock::now();
        const std::chrono::duration<double> elapsed = now - bufferedSince;
        buffered = std::max(0.0, buffered - elapsed.count() * rate);
        bufferedSince = now;

        const double size = static_cast<double>(bytes);
        const double allowed = std::max(static_cast<double>(options.driverPortBurstBytes), size) - size;
        if (buffered > allowed)
        {
            std::this_thread::sleep_for(std::chrono::duration<double>((buffered - allowed) / rate));
            buffered = allowed;
            bufferedSince = Clock::now();
        }
        buffered += size;
    }

    Sequencer sequencer;
    Encoder encoder;
    int sequencerFd;
    int ownPort;
    int destClient;
    int destPort;
    int inputPool;
    MidiSendOptions options;
    std::size_t chunkBytes;
    double buffered = 0.0;
    Clock::time_point bufferedSince = Clock::now();
};
} // namespace

std::unique_ptr<MidiSendPort> MidiSendPort::open(const juce::MidiDeviceInfo& device,
                                                 const MidiSendOptions& options)
{
    return SequencerSendPort::open(device, options);
}

#include "midi/MidiReceive.h"

#include "core/SysExAssembly.h"
#include "midi/SequencerHandles.h"
#include "midi/SequencerPool.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Sequencer = sequencer::Handle;
using Decoder = sequencer::EventCoder;

// The most events the kernel keeps for a client that has not read them yet.
constexpr int inputPoolEvents = 2000;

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
        const auto sender = std::to_string(event.source.client) + "-" + std::to_string(event.source.port);
        if (event.type == SND_SEQ_EVENT_SYSEX)
        {
            const quor::Bytes piece(static_cast<const std::uint8_t*>(event.data.ext.ptr),
                                    event.data.ext.ptr != nullptr ? event.data.ext.len : 0u);
            // Only the chosen port's pieces are joined; anyone else's go on
            // as they came, with their sender, for the rule to refuse.
            if (event.source.client == sourceClient && event.source.port == sourcePort)
                assembly.take(piece, [&](quor::Bytes message) { handler(sender, message); });
            else if (!piece.empty())
                handler(sender, piece);
            return;
        }
        std::uint8_t bytes[16];
        snd_midi_event_reset_decode(decoder.get());
        const long length = snd_midi_event_decode(decoder.get(), bytes, sizeof bytes, &event);
        if (length > 0)
            handler(sender, quor::Bytes(bytes, static_cast<std::size_t>(length)));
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

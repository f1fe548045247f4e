/*
 * Moves MIDI bytes through non-blocking alsa-lib handles, with poll as the place to wait, so that
 * the calling thread decides how long it is held up. The raw port tries the transfer first and
 * polls when the driver has no room or no data. The sequencer port must be connected before it can
 * pace its sends: connecting finds the peer and records the size of its input pool, and sending
 * then cuts messages to that size and waits until the peer has room. Reading drains the events one
 * by one until none is left.
 */
#include "LimitPorts.h"

#include "midi/SequencerPool.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace bench
{
namespace
{
using Clock = std::chrono::steady_clock;

// True when the descriptors of the handle are ready in that direction
// within the time-out.
template <typename CountFn, typename FillFn>
bool pollFor(CountFn count, FillFn fill, short events, std::chrono::milliseconds timeout)
{
    // Both callables come from the caller because raw MIDI and the sequencer have different calls
    // for the same two steps; a count or fill that does not match gives false.
    const int n = count();
    if (n <= 0)
        return false;
    std::vector<pollfd> fds(static_cast<std::size_t>(n));
    if (fill(fds.data(), n) != n)
        return false;
    for (auto& fd : fds)
        fd.events = events;
    // An error on a descriptor also makes poll return a positive number, so true means the next
    // read or write is worth trying, not that it will succeed. A time-out and a failed poll both
    // give false.
    return ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) > 0;
}

bool rawReady(snd_rawmidi_t* handle, short events, std::chrono::milliseconds timeout)
{
    return pollFor([handle] { return snd_rawmidi_poll_descriptors_count(handle); },
                   [handle](pollfd* fds, int n)
                   { return snd_rawmidi_poll_descriptors(handle, fds, static_cast<unsigned>(n)); },
                   events, timeout);
}

// The driver's buffer as it took the size asked for; 0 when it cannot be told.
// An output reports room only once its buffer is (all but) empty, as the
// app's does: with the default of one byte a whole 8 KiB message took about
// a third longer on the USB link in the test machine.
std::size_t setBuffer(snd_rawmidi_t* handle, std::size_t bytes, bool output)
{
    // The parameter block lives on this function's stack and needs no free.
    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca(&params);
    // Starting from the current parameters leaves the settings not touched below as they were.
    if (snd_rawmidi_params_current(handle, params) < 0)
        return 0;
    snd_rawmidi_params_set_buffer_size(handle, params, bytes);
    if (output && bytes > 1)
        snd_rawmidi_params_set_avail_min(handle, params, bytes - 1);
    snd_rawmidi_params(handle, params);
    // The results of the setters are not looked at; reading the parameters back shows what the
    // driver really took, and the caller compares that with what it asked for.
    if (snd_rawmidi_params_current(handle, params) < 0)
        return 0;
    return snd_rawmidi_params_get_buffer_size(params);
}

// The sequencer keeps an event's variable data in cells the size of an event.
constexpr std::size_t cellBytes = sizeof(snd_seq_event_t);

std::size_t cellsFor(std::size_t bytes)
{
    // One cell for the event itself plus the data rounded up to whole cells. With 28-byte cells,
    // 8193 bytes take 293 cells of data and 294 in all.
    return 1 + (bytes + cellBytes - 1) / cellBytes;
}

// The most a client's pools may hold (the kernel's SNDRV_SEQ_MAX_CLIENT_EVENTS).
constexpr int largestPool = 2000;
} // namespace

// --- Raw MIDI ------------------------------------------------------------------

std::unique_ptr<RawPort> RawPort::open(const std::string& name, std::size_t outputBufferBytes,
                                       std::size_t inputBufferBytes)
{
    snd_rawmidi_t* in = nullptr;
    snd_rawmidi_t* out = nullptr;
    // A handle of its own each way: opened together they share one descriptor,
    // and a wait for input would wake for every piece the driver sends.
    if (snd_rawmidi_open(&in, nullptr, name.c_str(), SND_RAWMIDI_NONBLOCK) < 0)
        return {};
    if (snd_rawmidi_open(nullptr, &out, name.c_str(), SND_RAWMIDI_NONBLOCK) < 0)
    {
        // No RawPort owns the handles until the end of this function, so each early return closes
        // what is open by then.
        snd_rawmidi_close(in);
        return {};
    }
    const auto outputBuffer = setBuffer(out, outputBufferBytes, true);
    const auto inputBuffer = setBuffer(in, inputBufferBytes, false);
    // A larger buffer than asked for is accepted; a 0 from setBuffer fails here too.
    if (outputBuffer < outputBufferBytes || inputBuffer < inputBufferBytes)
    {
        snd_rawmidi_close(out);
        snd_rawmidi_close(in);
        return {};
    }
    return std::unique_ptr<RawPort>(new RawPort(in, out));
}

RawPort::~RawPort()
{
    snd_rawmidi_close(out);
    snd_rawmidi_close(in);
}

bool RawPort::write(quor::Bytes message, std::chrono::milliseconds timeout)
{
    // The driver may take part of the message, so done marks where the next attempt goes on. The
    // time-out applies to each wait, not to the whole message, and success means the bytes are in
    // the driver's buffer, not that they have left it.
    std::size_t done = 0;
    while (done < message.size())
    {
        const auto written = snd_rawmidi_write(out, message.data() + done, message.size() - done);
        if (written > 0)
            done += static_cast<std::size_t>(written);
        else if (written != -EAGAIN && written != -EINTR && written != 0)
            return false;
        else if (!rawReady(out, POLLOUT, timeout))
            return false;
    }
    return true;
}

long RawPort::read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout)
{
    // Reading before polling saves a system call when bytes are already there.
    auto got = snd_rawmidi_read(in, data, size);
    if (got == -EAGAIN || got == -EINTR)
    {
        if (!rawReady(in, POLLIN, timeout))
            return 0;
        // A wake-up without data counts as nothing received rather than as a failure, so the
        // caller can simply ask again.
        got = snd_rawmidi_read(in, data, size);
        if (got == -EAGAIN || got == -EINTR)
            return 0;
    }
    return got < 0 ? -1 : static_cast<long>(got);
}

// --- Sequencer -------------------------------------------------------------------

std::unique_ptr<SequencerPort> SequencerPort::open(const std::string& name)
{
    snd_seq_t* handle = nullptr;
    // nextSysEx relies on the non-blocking mode: an empty queue must come back as -EAGAIN instead
    // of holding up the thread.
    if (snd_seq_open(&handle, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return {};
    snd_seq_set_client_name(handle, name.c_str());
    // Room for the largest firmware message as one event, both ways.
    snd_seq_set_client_pool_input(handle, largestPool);
    snd_seq_set_client_pool_output(handle, largestPool);
    const int port =
        snd_seq_create_simple_port(handle, name.c_str(),
                                   SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0)
    {
        snd_seq_close(handle);
        return {};
    }
    return std::unique_ptr<SequencerPort>(new SequencerPort(handle, port));
}

SequencerPort::SequencerPort(snd_seq_t* handleToUse, int portToUse) : handle(handleToUse), port(portToUse)
{
    // The descriptor is kept for the pool queries in connect and waitForRoom; it stays -1 when
    // alsa-lib does not fill in exactly one.
    pollfd descriptor{};
    if (snd_seq_poll_descriptors(handle, &descriptor, 1, POLLOUT) == 1)
        fd = descriptor.fd;
}

SequencerPort::~SequencerPort()
{
    snd_seq_close(handle);
}

bool SequencerPort::connect(const std::string& peerName, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* info = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&info);
    const unsigned both = SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_SUBS_READ;
    // The scan is repeated every 50 ms so that the peer may be started after this program. The
    // deadline is checked after a full scan, so even a zero time-out looks once.
    while (peerClient < 0)
    {
        // Queries return the client after the one set here, so -1 starts at the first; the port
        // number below works the same way.
        snd_seq_client_info_set_client(client, -1);
        while (peerClient < 0 && snd_seq_query_next_client(handle, client) == 0)
        {
            snd_seq_port_info_set_client(info, snd_seq_client_info_get_client(client));
            snd_seq_port_info_set_port(info, -1);
            while (snd_seq_query_next_port(handle, info) == 0)
                if ((snd_seq_port_info_get_capability(info) & both) == both &&
                    peerName == snd_seq_port_info_get_name(info))
                {
                    peerClient = snd_seq_port_info_get_client(info);
                    peerPort = snd_seq_port_info_get_port(info);
                    // This leaves only the port loop; the client number just set ends the two
                    // outer ones.
                    break;
                }
        }
        if (peerClient < 0)
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    sequencer::ClientPool pool;
    // The pool size has to be known before the first send, which derives its piece size from it.
    if (!sequencer::queryPool(fd, peerClient, pool) || pool.inputPool <= 0)
        return false;
    peerPool = static_cast<std::size_t>(pool.inputPool);
    return snd_seq_connect_to(handle, port, peerClient, peerPort) >= 0 &&
           snd_seq_connect_from(handle, port, peerClient, peerPort) >= 0;
}

bool SequencerPort::send(quor::Bytes message)
{
    // A piece takes at most half the peer's pool, so the next one can go in while another is still
    // unread. With a pool of 200 cells of 28 bytes, 8193 bytes exceed 100 cells and go as 2772,
    // 2772 and 2649 bytes; a full piece is 99 cells of data plus one for the event.
    const auto pieceBytes = peerClient < 0 || cellsFor(message.size()) <= peerPool / 2
                                ? message.size()
                                : (peerPool / 2 - 1) * cellBytes;
    for (std::size_t offset = 0; offset < message.size(); offset += pieceBytes)
    {
        const auto length = std::min(pieceBytes, message.size() - offset);
        // Without a peer there is no single pool to ask about, so the event goes out unpaced.
        if (peerClient >= 0 && !waitForRoom(cellsFor(length)))
            return false;
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        event.type = SND_SEQ_EVENT_SYSEX;
        // The event holds a pointer to the message, not a copy; the cast is there because the
        // field is not const.
        snd_seq_ev_set_variable(&event, length, const_cast<std::uint8_t*>(message.data() + offset));
        snd_seq_ev_set_source(&event, port);
        if (peerClient >= 0)
            snd_seq_ev_set_dest(&event, peerClient, peerPort);
        else
            snd_seq_ev_set_subs(&event);
        // Direct delivery bypasses the sequencer's queues, and the output call below bypasses
        // alsa-lib's own buffer, so the event is handed over during the call.
        snd_seq_ev_set_direct(&event);
        if (snd_seq_event_output_direct(handle, &event) < 0)
            return false;
    }
    return true;
}

bool SequencerPort::waitForRoom(std::size_t cells) const
{
    // The two seconds start anew for each piece of a message.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;)
    {
        sequencer::ClientPool pool;
        if (!sequencer::queryPool(fd, peerClient, pool))
            return false;
        // A negative count is raised to 0 first, since converted to an unsigned type it would look
        // like plenty of room.
        if (static_cast<std::size_t>(std::max(0, pool.inputFree)) >= cells)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
}

bool SequencerPort::waitForInput(std::chrono::milliseconds timeout)
{
    // Events alsa-lib has already fetched into its own buffer no longer show on the descriptor, so
    // polling first could wait with input at hand.
    if (snd_seq_event_input_pending(handle, 1) > 0)
        return true;
    pollFor([this] { return snd_seq_poll_descriptors_count(handle, POLLIN); },
            [this](pollfd* fds, int n)
            { return snd_seq_poll_descriptors(handle, fds, static_cast<unsigned>(n), POLLIN); },
            POLLIN, timeout);
    // A time-out is no failure: nextSysEx then finds nothing and read returns true without calling
    // the handler. A failed client shows up there as well.
    return true;
}

SequencerPort::Piece SequencerPort::nextSysEx()
{
    // Events of other types are dropped and the loop goes on to the next one.
    for (;;)
    {
        snd_seq_event_t* event = nullptr;
        const int got = snd_seq_event_input(handle, &event);
        if (got == -EAGAIN)
            return {};
        // The input pool overran: what was lost is lost, the rest still comes.
        if (got == -ENOSPC || got == -EINTR)
            continue;
        if (got < 0 || event == nullptr)
            return {false, true};
        // The data stays in alsa-lib's input buffer and is valid until the next event is fetched,
        // so the handler must use or copy it before it returns. One event may hold just part of a
        // SysEx message.
        if (event->type == SND_SEQ_EVENT_SYSEX)
            return {true, false, static_cast<const std::uint8_t*>(event->data.ext.ptr), event->data.ext.len};
    }
}
} // namespace bench

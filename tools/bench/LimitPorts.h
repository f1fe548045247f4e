#pragma once

// The two kinds of port the limit runs on, driven straight through alsa-lib
// by the thread that uses them: a sound card's raw MIDI device, and a
// sequencer client of its own. Nothing here starts a thread.

#include "core/SysEx.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _snd_rawmidi snd_rawmidi_t;
typedef struct _snd_seq snd_seq_t;

namespace bench
{
class RawPort
{
public:
    // Null when the device cannot be opened or its buffers not made as large. The output buffer is made room
    // for a whole message, the input buffer for whatever may come unasked.
    static std::unique_ptr<RawPort> open(const std::string& name, std::size_t outputBufferBytes,
                                         std::size_t inputBufferBytes);
    ~RawPort();

    // The whole message into the driver's buffer; false when the device
    // failed or took nothing for the time-out.
    bool write(quor::Bytes message, std::chrono::milliseconds timeout);

    // Up to size bytes, waiting up to timeout for the first: how many (0 when
    // none came), or -1 once the device has failed.
    long read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);

    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

private:
    RawPort(snd_rawmidi_t* inputToUse, snd_rawmidi_t* outputToUse) : in(inputToUse), out(outputToUse) {}
    snd_rawmidi_t* in;
    snd_rawmidi_t* out;
};

class SequencerPort
{
public:
    // A client with one port that others can write to and read from; null
    // when there is no sequencer.
    static std::unique_ptr<SequencerPort> open(const std::string& name);
    ~SequencerPort();

    // Connects both ways with the first port of that name that takes
    // subscriptions; messages then go to it.
    bool connect(const std::string& peerName, std::chrono::milliseconds timeout);

    // The message as one event when it fits the receiver's free input pool,
    // else in the fewest pieces that do, each once there is room: an event
    // that does not fit is lost together with everything queued for it.
    // Without a connected peer it goes to the subscribers.
    bool send(quor::Bytes message);

    // Hands the SysEx bytes of the events that have arrived to the handler,
    // waiting up to timeout for the first: false once the client has failed.
    template <typename Handler> bool read(std::chrono::milliseconds timeout, Handler&& handler)
    {
        if (!waitForInput(timeout))
            return false;
        for (;;)
        {
            const auto piece = nextSysEx();
            if (piece.failed)
                return false;
            if (!piece.got)
                return true;
            handler(piece.data, piece.size);
        }
    }

    SequencerPort(const SequencerPort&) = delete;
    SequencerPort& operator=(const SequencerPort&) = delete;

private:
    struct Piece
    {
        bool got = false;
        bool failed = false;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };

    SequencerPort(snd_seq_t* handleToUse, int portToUse);
    bool waitForInput(std::chrono::milliseconds timeout);
    Piece nextSysEx();
    bool waitForRoom(std::size_t cells) const;

    snd_seq_t* handle;
    int port;
    int fd = -1;
    int peerClient = -1;
    int peerPort = -1;
    std::size_t peerPool = 0;
};
} // namespace bench

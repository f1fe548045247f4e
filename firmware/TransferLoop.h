#pragma once

// The firmware transfer: sends an update file to the synth message by message,
// waiting for the synth's acknowledgement after each one but the end message.
// It runs on a worker thread and reaches the outside world only through
// TransferLink, which the GUI implements over its MIDI output, an event the
// acknowledgement handler signals, and its progress window.

#include "firmware/UpdateFile.h"

#include <cstdint>
#include <string>

namespace quor
{

namespace transfer
{
// Result codes; any other value is the non-zero status of an acknowledgement.
constexpr std::uint8_t completed = 0x00;
constexpr std::uint8_t cancelled = 0xFA; // set by the GUI when the user stopped the transfer
constexpr std::uint8_t cannotOpen = 0xFB;
constexpr std::uint8_t noMessageStart = 0xFC;
constexpr std::uint8_t unterminatedMessage = 0xFD;
constexpr std::uint8_t noAcknowledgement = 0xFE;
// The end message could not be handed to the port whole (it went away or
// stopped taking data), so the synth has not been told to take the firmware.
constexpr std::uint8_t endMessageNotSent = 0xF8;
// The synth acknowledged more messages than were sent. Acknowledgements carry
// no sequence number, so from then on none can be matched to its message and
// the end message, which has the synth take the new firmware, is held back.
// Statuses are 7-bit, so no synth status can look like this code.
constexpr std::uint8_t unexpectedAcknowledgement = 0xF9;

// The synth gets 1000 waits of 4 ms to acknowledge a message.
constexpr int ackWaitMilliseconds = 4;
constexpr int ackWaitTries = 1000;
// Before the end message the link must stay quiet until the last data
// message's own allowance of ackWaitTries has run out, and for no fewer than
// these waits (100 ms).
constexpr int quietWaitTriesAtLeast = 25;
} // namespace transfer

class TransferLink
{
public:
    virtual ~TransferLink() = default;

    // True once the thread has been asked to stop.
    virtual bool shouldExit() = 0;
    // Sends one whole message; dropped silently when no output is open.
    // False only when an open port refused it.
    virtual bool send(Bytes message) = 0;
    // Forgets any acknowledgement signalled so far. Called just before each
    // message that awaits one is sent, so a late or repeated acknowledgement
    // of an earlier message cannot pass for this one's.
    virtual void clearAck() = 0;
    // Waits up to the given time for an acknowledgement; true if one came.
    virtual bool waitForAck(int milliseconds) = 0;
    // Status byte of the latest acknowledgement.
    virtual std::uint8_t ackStatus() = 0;
    // How many acknowledgements have arrived so far, counted when they are
    // stored, whether or not a wait took them. Only differences are used.
    virtual std::uint64_t acksReceived() = 0;
    // Fraction of the file sent (0..1) and a text such as "12 kBytes".
    virtual void progress(double fraction, const std::string& status) = 0;
};

// Streams messages from the source's current position (a freshly opened file
// starts at 0) and returns a result code:
//  - completed once the end message is sent; nothing after it is read;
//  - endMessageNotSent when the port refused the end message; a refused data
//    message ends the transfer at once with noAcknowledgement, as the synth
//    never answers it;
//  - noMessageStart / unterminatedMessage when the file breaks off, with the
//    faulty message not sent;
//  - noAcknowledgement after ackWaitTries empty waits for one message;
//  - a non-zero acknowledgement status as it came;
//  - unexpectedAcknowledgement as soon as more acknowledgements have arrived
//    than messages awaiting one were sent, checked after each acknowledgement
//    and over a quiet wait just before the end message;
//  - when asked to exit: the latest acknowledgement status if the loop was
//    waiting, else the result so far. The GUI maps a user's cancel to
//    transfer::cancelled.
std::uint8_t runTransfer(ByteSource& file, TransferLink& link);

// Opens the file itself; transfer::cannotOpen when it cannot.
std::uint8_t runTransfer(const std::string& utf8Path, TransferLink& link);

} // namespace quor

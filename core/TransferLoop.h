#pragma once

// The firmware transfer: sends an update file to the synth message by message,
// waiting for the synth's acknowledgement after each one but the end message.
// It runs on a worker thread and reaches the outside world only through
// TransferLink, which the session's update job implements over the MIDI
// output, the mailbox the acknowledgements arrive in, and its progress.

#include "core/UpdateFile.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quor
{

namespace transfer
{
// Result codes; any other value is the non-zero status of an acknowledgement.
constexpr std::uint8_t completed = 0x00;
constexpr std::uint8_t cancelled = 0xFA; // set by the update job when a stop held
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

// The bytes read for sending are not the bytes checked when the file was
// loaded: it was replaced, cut short, extended or changed since.
constexpr std::uint8_t fileChanged = 0xF7;

// The end message was handed to the port but did not reach the device within
// the stall time-out (it stalled or went away while taking it): the synth may
// or may not have been told to take the firmware.
constexpr std::uint8_t endMessageNotDelivered = 0xF6;

// Every code of the app's own is from 0x80 up; a synth's status is a SysEx
// data byte, below 0x80, so the two can never be taken for each other.
constexpr bool isOwnCode(std::uint8_t code)
{
    return code >= 0x80;
}
static_assert(isOwnCode(cancelled) && isOwnCode(cannotOpen) && isOwnCode(noMessageStart) &&
              isOwnCode(unterminatedMessage) && isOwnCode(noAcknowledgement) &&
              isOwnCode(endMessageNotSent) && isOwnCode(unexpectedAcknowledgement) &&
              isOwnCode(fileChanged) && isOwnCode(endMessageNotDelivered));

// The synth gets 1000 waits of 4 ms to acknowledge a message: 4 s by the
// clock. A wait may last longer than it asks (Windows rounds it up to its
// timer tick, 15.6 ms unless a program asks for finer), so the clock, not the
// number of waits, says when the time is up; waits that take their time
// exactly are 1000.
constexpr int ackWaitMilliseconds = 4;
constexpr int ackWaitTries = 1000;
constexpr double ackAllowanceMilliseconds = ackWaitMilliseconds * ackWaitTries;

// Before the end message the link must stay quiet for a while, so that an
// acknowledgement nothing asked for shows up before the synth is told to take
// the firmware: four times the slowest acknowledgement of this transfer, at
// least quietWaitAtLeastMs, never past the last data message's own allowance
// (but never under quietWaitFloorMs).
constexpr double quietWaitAtLeastMs = 250.0;
constexpr double quietWaitSlowestAckFactor = 4.0;
constexpr double quietWaitFloorMs = 100.0;

// How long the link must stay quiet before the end message, from the slowest
// acknowledgement of the transfer and the time the last one took.
double quietWaitMilliseconds(double slowestAckMs, double lastAckMs);
} // namespace transfer

class TransferLink
{
public:
    virtual ~TransferLink() = default;

    // True once the thread has been asked to stop.
    virtual bool shouldExit() const = 0;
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
    virtual std::uint8_t ackStatus() const = 0;
    // How many acknowledgements have arrived so far, counted when they are
    // stored, whether or not a wait took them. Only differences are used.
    virtual std::uint64_t acksReceived() const = 0;
    // Fraction of the file sent (0..1) and a text such as "12 kBytes".
    virtual void progress(double fraction, const std::string& status) = 0;
    // A monotonic clock in milliseconds, for timing acknowledgements.
    virtual double millisecondsNow() const;
    // The last gate before the end message, called right before it is sent:
    // false when a stop has been asked for. Once it has returned true, a stop
    // asked for later comes too late to keep the end message back, and the
    // link may say so.
    virtual bool claimEndMessage() { return !shouldExit(); }
    // Waits, within the link's stall time-out, until what was sent has left
    // for the device; false when it did not. Called once, after the end message.
    virtual bool deliverSent() { return true; }
};

// Streams messages from the source's current position (a freshly opened file
// starts at 0) and returns a result code:
//  - completed once the end message is sent; nothing after it is read;
//  - endMessageNotSent when the port refused the end message,
//    endMessageNotDelivered when it took it but did not deliver it; a refused data
//    message ends the transfer at once with noAcknowledgement, as the synth
//    never answers it;
//  - noMessageStart / unterminatedMessage when the file breaks off, with the
//    faulty message not sent;
//  - noAcknowledgement once ackAllowanceMilliseconds have passed in empty
//    waits for one message since it was sent;
//  - a non-zero acknowledgement status as it came;
//  - unexpectedAcknowledgement as soon as more acknowledgements have arrived
//    than messages awaiting one were sent, checked after each acknowledgement
//    and over a quiet wait just before the end message;
//  - when asked to exit: the latest acknowledgement status if the loop was
//    waiting, else the result so far; nothing is sent once it has been asked,
//    and the comparison below stops at once. The update job maps a stop
//    that held to transfer::cancelled.
// With an expected fingerprint (the file as it was checked) the whole source
// is read from offset 0 and compared before the first byte goes, a digest of
// what is sent is kept, and the end message goes only when it matches too;
// any difference, or a file that no longer splits into messages, gives
// transfer::fileChanged.
std::uint8_t runTransfer(ByteSource& file, TransferLink& link,
                         const std::optional<FileFingerprint>& expected = std::nullopt);

// Opens the file itself; transfer::cannotOpen when it cannot.
std::uint8_t runTransfer(const std::string& utf8Path, TransferLink& link,
                         const std::optional<FileFingerprint>& expected = std::nullopt);

} // namespace quor

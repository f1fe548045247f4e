#pragma once

// Sending to a sound card's MIDI port through the card's raw MIDI device.
//
// The ALSA sequencer hands a driver's port whatever fits the driver's 4 KB
// buffer, drops the rest and tells the sender nothing, so it cannot learn the
// device's pace. The raw MIDI device can: a write takes only what the buffer
// has room for, and the room comes back as fast as the device (USB, or a DIN
// cable at 3125 bytes/s) takes the bytes. These are the decisions of that
// path, in plain code; the ALSA calls are in RawMidiDevice.cpp.

#include "protocol/SysEx.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace rawmidi
{
// A raw MIDI device's substream, as ALSA names it: "hw:CARD,DEVICE,SUBDEVICE".
struct DeviceAddress
{
    int card = 0;
    int device = 0;
    int subdevice = 0;

    std::string name() const;
    bool operator==(const DeviceAddress&) const = default;
};

// What the sequencer says of the client and port a message is for.
struct PortFacts
{
    bool kernelClient = false; // a driver's client rather than a program's
    bool hardwarePort = false; // SND_SEQ_PORT_TYPE_HARDWARE
    int card = -1;             // the client's sound card; -1 when it has none
    int port = 0;
};

// The raw device behind a sequencer port, when it has one. Only ports that
// the sequencer's raw MIDI bridge makes for a card (hardware ports of a
// card's kernel client) have one: it numbers them 32 to a device, one per
// subdevice. A program's port, snd-virmidi's (whose raw device is the other
// end of the port, not the port's destination) and the sequencer's own
// clients have none.
std::optional<DeviceAddress> deviceBehind(const PortFacts& facts);

// The driver's buffer a device is written through: room for the largest
// firmware message (8193 bytes), so that each goes in one write.
constexpr std::size_t outputBufferBytes = 16384;

// The kernel's raw MIDI write reserves its room in the driver's buffer
// before it copies the bytes in, so a driver still sending from that buffer
// can send bytes that are not there yet: in the test machine about one long
// SysEx in two thousand, written while the USB driver was busy, arrived with
// a stale byte and without one or two of its own. So bytes go only into an
// empty buffer from which the driver has stopped sending.

// How many of the remaining bytes may be written now, given the room in the
// driver's buffer: nothing until the buffer is empty, then as much as fits.
std::size_t pieceFor(std::size_t room, std::size_t bufferSize, std::size_t remaining);

// Whether the driver may still be sending from a buffer found empty, given
// how long ago the last write went in: it stops only once it has seen the
// buffer empty, at the latest when its transfers in flight complete. Then
// the write first waits for the driver to finish (a drain).
constexpr std::chrono::milliseconds driverSettleTime{20};
bool driverMayBeSending(std::chrono::steady_clock::duration sinceLastWrite);

// How long a write may wait for room now: what is left of the stall time-out
// since the device last took a byte; nothing once it has run out.
std::optional<std::chrono::milliseconds> waitAllowed(std::chrono::steady_clock::duration sinceProgress,
                                                     std::chrono::milliseconds stallTimeout);

// The device as the write loop sees it.
struct WriteTarget
{
    enum class Room
    {
        ready, // there may be room now
        timedOut,
        failed, // the device is gone or in error
    };
    // Takes up to size bytes: how many it took (0 when it has no room now),
    // or a negative number when the device failed.
    std::function<long(const std::uint8_t* data, std::size_t size)> write;
    // Waits up to the given time for room.
    std::function<Room(std::chrono::milliseconds)> waitForRoom;
    std::function<std::chrono::steady_clock::time_point()> now = []
    { return std::chrono::steady_clock::now(); };
};

// Hands the whole message to the device, in order, taking as much at a time
// as the device has room for. False as soon as the device fails, or when it
// has taken nothing for the stall time-out; the rest is then not written.
bool writeAll(quor::Bytes message, const WriteTarget& target, std::chrono::milliseconds stallTimeout);

// The device's buffer as a drain sees it.
struct DrainTarget
{
    // Bytes still in the buffer, or a negative number when the device failed.
    std::function<long()> pending;
    // Waits up to the given time for the device to take more; false when it failed.
    std::function<bool(std::chrono::milliseconds)> wait;
    std::function<std::chrono::steady_clock::time_point()> now = []
    { return std::chrono::steady_clock::now(); };
};

// Waits until the buffer is empty. False as soon as the device fails, or when
// it has taken nothing for the stall time-out.
bool drainWithin(const DrainTarget& target, std::chrono::milliseconds stallTimeout);
} // namespace rawmidi

#pragma once

// Sending to a sound card's MIDI port through the card's raw MIDI device.
//
// The ALSA sequencer hands a driver's port whatever fits the driver's 4 KB
// buffer, drops the rest and tells the sender nothing, so it cannot learn the
// device's pace. The raw MIDI device can: a write takes only what the buffer
// has room for, and the room comes back as fast as the device (USB, or a DIN
// cable at 3125 bytes/s) takes the bytes. These are the decisions of that
// path, in plain code; the ALSA calls are in RawMidiDevice.cpp.

#include "core/SysEx.h"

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

// The sequencer's port type bits (SND_SEQ_PORT_TYPE_*), spelled out so
// that this plain code needs no ALSA header; RawMidiDevice.cpp checks them.
namespace portType
{
inline constexpr unsigned specific = 1u << 0;
inline constexpr unsigned midiGeneric = 1u << 1;
inline constexpr unsigned synth = 1u << 10;
inline constexpr unsigned directSample = 1u << 11;
inline constexpr unsigned sample = 1u << 12;
inline constexpr unsigned hardware = 1u << 16;
inline constexpr unsigned software = 1u << 17;
inline constexpr unsigned synthesizer = 1u << 18;
inline constexpr unsigned port = 1u << 19;
inline constexpr unsigned application = 1u << 20;
} // namespace portType

// What the sequencer says of the client and port a message is for.
struct PortFacts
{
    bool kernelClient = false; // a driver's client rather than a program's
    unsigned type = 0;         // the port's SND_SEQ_PORT_TYPE_* bits
    int card = -1;             // the client's sound card; -1 when it has none
    int port = 0;
    std::string name; // the port's name
};

// What the card says of one of its raw MIDI output subdevices.
struct SubdeviceFacts
{
    std::string name;    // the device's name
    std::string subname; // the subdevice's own name; may be empty
    int subdevices = 1;  // the more of the device's input and output subdevices
};

// Asks the card about a raw MIDI output subdevice; nothing when it has none there.
using SubdeviceLookup = std::function<std::optional<SubdeviceFacts>(const DeviceAddress&)>;

// The raw device behind a sequencer port, when it has one. Only the ports
// that the sequencer's raw MIDI bridge makes for a card have one: a card's
// kernel client numbers them 32 to a device, one per output subdevice, types
// them MIDI_GENERIC | HARDWARE | PORT and nothing else, and names them after
// the subdevice (its own name, else the device's, with "-N" where the
// device has several). A card's other ports (an FM or wavetable synth, which
// the driver types as a synth), a program's port, snd-virmidi's (a software
// port, whose raw device is the other end of the port) and the sequencer's
// own clients have none, whatever their numbers.
std::optional<DeviceAddress> deviceBehind(const PortFacts& facts, const SubdeviceLookup& lookup);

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

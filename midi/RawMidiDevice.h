#pragma once

// A sound card's raw MIDI device, opened through alsa-lib. Linux only.

#include "core/RawMidi.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

typedef struct _snd_rawmidi snd_rawmidi_t;

namespace rawmidi
{
// What the card says of a raw MIDI output subdevice (SubdeviceLookup);
// nothing when the card has no such output.
std::optional<SubdeviceFacts> outputSubdevice(const DeviceAddress& address);
// The same of a raw MIDI input subdevice.
std::optional<SubdeviceFacts> inputSubdevice(const DeviceAddress& address);

class Device
{
public:
    enum Direction
    {
        output = 1,
        input = 2,
    };

    enum class Writes
    {
        // As much at a time as the driver's buffer has room for.
        asRoomAllows,
        // Whole into a 16 KiB buffer, once it is empty and the driver has
        // stopped sending from it (pieceFor, driverMayBeSending): nothing of
        // a message can then be lost to the kernel's write racing the driver.
        // The wait for the driver costs a drain, 50 ms with drivers that have
        // no drain of their own, after a write less than 20 ms before.
        intoIdleBuffer,
    };

    // Opens the named device ("hw:1,0,0", "hw:1,0") for the given directions;
    // null when it cannot be opened (another program holds it, it is gone).
    static std::unique_ptr<Device> open(const std::string& name, int directions,
                                        Writes writes = Writes::asRoomAllows);
    ~Device();

    // The whole message, or false (see writeAll). After a stall the bytes
    // still waiting in the driver are dropped, so a later message does not
    // queue behind the stalled one's remains.
    bool write(quor::Bytes message, std::chrono::milliseconds stallTimeout);

    // Up to size bytes that have arrived, waiting up to timeout for the first:
    // how many were read (0 when none came), or -1 once the device has failed.
    // Waits until the driver's buffer is empty and the driver has sent it:
    // false when the device takes nothing for stallTimeout or fails, and
    // what it still holds is then dropped.
    bool drain(std::chrono::milliseconds stallTimeout);

    long read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);

    enum class Wake
    {
        input,  // bytes have arrived
        woken,  // the other descriptor is readable
        failed, // the device has failed (unplugged)
    };
    // Waits, with no time-out, until bytes arrive or wakeFd is readable.
    Wake waitForInputOrWake(int wakeFd);

    // The driver's buffer for incoming bytes. A device side (the USB gadget)
    // has no flow control: what arrives while the buffer is full is lost.
    bool setInputBufferBytes(std::size_t size);

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

private:
    Device(snd_rawmidi_t* inputToUse, snd_rawmidi_t* outputToUse, std::size_t outputBufferToUse);
    long writeSome(const std::uint8_t* data, std::size_t size);
    snd_rawmidi_t* in;
    snd_rawmidi_t* out;
    std::size_t outputBuffer; // intoIdleBuffer: the driver's buffer size, as it took it; else 0
    std::chrono::steady_clock::time_point lastWrite{};
};
} // namespace rawmidi

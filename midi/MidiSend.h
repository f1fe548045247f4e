#pragma once

// Sending whole MIDI messages, SysEx of any length included, to an output port.
//
// On Linux the framework hands a SysEx to the ALSA sequencer as one event: a
// program's port cannot take one larger than its input pool (about 5.5 KB)
// and a driver's port keeps only what fits its 4 KB buffer, and either way the
// rest is lost without a word. Here a sound card's port (a USB synth, a USB or
// PCI MIDI interface) is written through the card's raw MIDI device, which
// takes bytes as fast as the device does (RawMidi.h); a program's port, or a
// card's port whose raw device another program holds, gets a SysEx in pieces
// through the sequencer, each only once the receiver has room for it.
// On Windows the port is driven through WinMM directly (MidiSendWindows.cpp),
// SysEx in pieces each awaited with a stall time-out, since the framework's
// send reports nothing and may wait without limit. Elsewhere the framework's
// output is used as it is.

#include <juce_audio_devices/juce_audio_devices.h>

#include "core/SysEx.h"

#include <cstddef>
#include <limits>
#include <memory>

struct MidiSendOptions
{
    // Largest piece of a SysEx handed to a program's port at once. Pieces are
    // held to half the port's input pool in any case, and each is as large as
    // the pool's free room allows, so a long SysEx goes in a few events.
    std::size_t chunkBytes = std::numeric_limits<std::size_t>::max();
    // Largest piece handed to a driver's port, which is paced below.
    std::size_t driverChunkBytes = 256;

    // A card's port goes through its raw MIDI device when it can be opened.
    bool preferRawDevice = true;

    // A driver's port (snd-virmidi, a card's port whose raw device is held
    // elsewhere) tells the sender nothing: it
    // copies each piece into a buffer of about 4 KB that drains at the
    // device's pace and drops what does not fit. Such ports are fed no faster
    // than a MIDI cable carries (31250 baud, 10 bits a byte), with at most
    // burstBytes in the buffer by that reckoning. 0 turns pacing off.
    double driverPortBytesPerSecond = 3125.0;
    std::size_t driverPortBurstBytes = 2048;

    // How long a program's port or a raw MIDI device may take nothing before
    // a send gives up.
    int stallTimeoutMs = 1500;
};

// One open output. Not for use from two threads at once: MidiManager holds
// its lock around every call.
class MidiSendPort
{
public:
    virtual ~MidiSendPort() = default;

    // Hands on one complete message; false when it could not be handed on
    // whole (the port went away or stopped taking data). A SysEx that fails
    // midway is left without its F7, so no receiver takes what came as a
    // message.
    virtual bool send(quor::Bytes message) = 0;

    // Waits, within the stall time-out, until every byte handed on has left
    // for the device; false when it did not. Ports that cannot tell say true.
    virtual bool drain() { return true; }

    // The port as the framework lists it in MidiOutput::getAvailableDevices();
    // null when it cannot be opened.
    static std::unique_ptr<MidiSendPort> open(const juce::MidiDeviceInfo& device,
                                              const MidiSendOptions& options = {});
};

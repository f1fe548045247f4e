#pragma once

// Receiving whole MIDI messages from one input port, each with its real
// sender.
//
// On Linux the framework's input is a port of its own sequencer client that
// any other client may write to directly, and its callback does not say who
// sent a message: a program writing to it would pass for the chosen port.
// Here the port is a sequencer client of the system's own, subscribed to the
// chosen port alone, and each message is handed on with the address of the
// client and port that sent it, which the kernel stamps (a client cannot
// send under another client's number). The acceptance rule (Dispatcher.h)
// then takes only what the chosen port itself sent. A card's port is read
// through the card's raw MIDI device where that can be had: only the card
// writes there, so every message comes from the chosen port itself. Where
// another program holds the device, the port is reached through the
// sequencer like any other: the kernel's raw MIDI bridge sends under the
// card's own client. Elsewhere the framework's input is used, whose devices only the
// device's driver feeds, and the sender is the device itself.

#include <juce_audio_devices/juce_audio_devices.h>

#include "core/SysEx.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

class MidiReceivePort
{
public:
    // Called on the port's own thread for each complete message, SysEx whole,
    // with the sender's identifier in the framework's form ("client-port" on
    // Linux). The message is valid only during the call.
    using Handler = std::function<void(std::string_view senderIdentifier, quor::Bytes message)>;

    // Stops the port's thread: once it has returned, the handler is not
    // called again.
    virtual ~MidiReceivePort() = default;

    // A card's port whose raw MIDI device the port reads itself (Linux) can
    // also be read by a thread that waits for a reply, so that the reply
    // needs no hand-over from the port's thread. While held, the port's own
    // thread reads nothing and readHere is the only reader; what it reads
    // goes to the handler on the calling thread, in arrival order with
    // everything the port's thread handed on before. Returns whether the port
    // can be read so; other ports ignore it.
    virtual bool hold(bool held)
    {
        (void)held;
        return false;
    }
    // While held: reads what arrives within timeout and hands each complete
    // message to the handler on this thread. False when the port is not
    // held or its device has failed (nothing more will come).
    virtual bool readHere(std::chrono::milliseconds timeout)
    {
        (void)timeout;
        return false;
    }

    // The port as the framework lists it in MidiInput::getAvailableDevices();
    // null when it cannot be opened, or when the port at that identifier now
    // has another name (it is another port).
    static std::unique_ptr<MidiReceivePort> open(const juce::MidiDeviceInfo& device, Handler handler);
};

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
// then takes only what the chosen port itself sent. A card's port is
// reached the same way: the kernel's raw MIDI bridge sends under the card's
// own client. Elsewhere the framework's input is used, whose devices only the
// device's driver feeds, and the sender is the device itself.

#include <juce_audio_devices/juce_audio_devices.h>

#include "core/SysEx.h"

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

    // The port as the framework lists it in MidiInput::getAvailableDevices();
    // null when it cannot be opened, or when the port at that identifier now
    // has another name (it is another port).
    static std::unique_ptr<MidiReceivePort> open(const juce::MidiDeviceInfo& device, Handler handler);
};

#pragma once

// A sound card's MIDI port reached through its raw MIDI device, at the
// device's own pace. Linux only.

#include "core/RawMidi.h"
#include "midi/MidiSend.h"

#include <memory>

// Null when the device cannot be opened (another program holds it).
std::unique_ptr<MidiSendPort> openRawMidiSendPort(const rawmidi::DeviceAddress& address,
                                                  const MidiSendOptions& options);

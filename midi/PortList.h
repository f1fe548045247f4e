#pragma once

// The MIDI ports the system lists now, in the framework's order and with its
// identifiers. On Linux they are read through one sequencer handle that stays
// open: the framework's own listing opens and closes a sequencer client each
// time when it holds no port, which every program that watches the
// sequencer's announcements would see twice a second. Message thread.

#include "core/PortBox.h"

#include <vector>

std::vector<ports::ListedPort> listedMidiInputs();
std::vector<ports::ListedPort> listedMidiOutputs();
// Whether there is a MIDI system to list ports from (on Linux, whether the
// lists' sequencer handle opens), asked through that same handle.
bool midiPortsCanBeListed();

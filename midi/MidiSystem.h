#pragma once

// The operating system's MIDI service as a whole, apart from any one port.

// Whether there is a MIDI system to list ports from: on Linux, whether the
// ALSA sequencer (/dev/snd/seq) opens. Elsewhere always true.
bool midiSystemAvailable();

// alsa-lib prints a line to stderr for every failed open, and the framework
// opens the sequencer for each port list: without a sequencer that floods
// the terminal. Drops those lines; the window says what matters. Call before
// any MIDI use. Does nothing elsewhere.
void silenceMidiLibraryMessages();

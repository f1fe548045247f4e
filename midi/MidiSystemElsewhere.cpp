// Systems other than Linux: their MIDI service is always there to ask, and
// their MIDI library prints nothing of its own.
#include "midi/MidiSystem.h"

bool midiSystemAvailable()
{
    return true;
}

void silenceMidiLibraryMessages() {}

/*
 * Probes the sequencer by opening a client and closing it at once.
 */
#include "midi/MidiSystem.h"

#include <alsa/asoundlib.h>

namespace
{
void dropAlsaLibMessage(const char*, int, const char*, int, const char*, ...) {}
} // namespace

bool midiSystemAvailable()
{
    snd_seq_t* sequencer = nullptr;
    if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_close(sequencer);
    return true;
}

void silenceMidiLibraryMessages()
{
    // This handler is process-wide, so alsa-lib errors from other code vanish too.
    snd_lib_error_set_handler(dropAlsaLibMessage);
}

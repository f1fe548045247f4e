#pragma once

// Owners of alsa-lib's sequencer handle and MIDI event coder, shared by the
// send, receive and port-list code. Linux only.

#include <alsa/asoundlib.h>

#include <memory>

namespace sequencer
{
struct HandleCloser
{
    void operator()(snd_seq_t* handle) const { snd_seq_close(handle); }
};
struct CoderFreer
{
    void operator()(snd_midi_event_t* coder) const { snd_midi_event_free(coder); }
};
using Handle = std::unique_ptr<snd_seq_t, HandleCloser>;
// Encodes MIDI bytes into sequencer events, or decodes them back.
using EventCoder = std::unique_ptr<snd_midi_event_t, CoderFreer>;
} // namespace sequencer

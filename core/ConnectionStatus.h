#pragma once

// The line under the connection controls: why there is nothing to choose in
// the port boxes, or nothing at all when there is.

#include <string>

namespace quor
{

// midiSystem: whether the MIDI service itself opens (Linux: the ALSA sequencer);
// inputPorts, outputPorts: how many ports the boxes list besides "No Device".
inline std::string connectionStatusText(bool midiSystem, int inputPorts, int outputPorts)
{
    if (!midiSystem)
        return "No MIDI system: the ALSA sequencer (/dev/snd/seq) won't open";
    if (inputPorts == 0 && outputPorts == 0)
        return "No MIDI ports: connect Quor by USB or a MIDI interface";
    if (inputPorts == 0)
        return "No MIDI input port: Quor's replies cannot come in";
    if (outputPorts == 0)
        return "No MIDI output port: nothing can be sent to Quor";
    return {};
}

// The line's tooltip, where the short line has no room for the cause.
inline std::string connectionStatusTooltip(bool midiSystem)
{
    return midiSystem ? std::string()
                      : "The sequencer module (snd-seq) is not loaded, or this user may not open "
                        "/dev/snd/seq.\nWithout it there are no MIDI ports.";
}

} // namespace quor

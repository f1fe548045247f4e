// Port lists where the framework lists the ports itself.
#include "midi/PortList.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
// Keeps the order of the given array, whose positions carry over one to one; no devices give an
// empty list.
std::vector<ports::ListedPort> listed(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    std::vector<ports::ListedPort> ports;
    ports.reserve(static_cast<std::size_t>(devices.size()));
    for (const auto& device : devices)
        ports.push_back({device.identifier.toStdString(), device.name.toStdString()});
    return ports;
}
} // namespace

std::vector<ports::ListedPort> listedMidiInputs()
{
    return listed(juce::MidiInput::getAvailableDevices());
}

std::vector<ports::ListedPort> listedMidiOutputs()
{
    return listed(juce::MidiOutput::getAvailableDevices());
}

bool midiPortsCanBeListed()
{
    // No port is looked for here, so this stays true even when both lists come back empty.
    return true;
}

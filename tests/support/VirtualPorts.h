#pragma once

// Virtual MIDI ports for tests on the system's real MIDI service. A virtual
// input made here is seen by the MIDI manager as an output, and the other way
// round.

#include "core/SysExWriters.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include "support/WaitUntil.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quor::fixtures
{

// Unique per process and call, so that ports of earlier tests, or of another
// test binary running at the same time, never get in the way.
inline juce::String uniqueName(const juce::String& stem)
{
    static int counter = 0;
    return stem + " " + juce::String(getpid()) + "-" + juce::String(++counter);
}

// The first port of that name the system lists now; an empty one when none is.
inline juce::MidiDeviceInfo listedPort(const juce::Array<juce::MidiDeviceInfo>& devices,
                                       const juce::String& name)
{
    for (const auto& device : devices)
        if (device.name == name)
            return device;
    return {};
}
inline juce::MidiDeviceInfo inputNamed(const juce::String& name)
{
    return listedPort(juce::MidiInput::getAvailableDevices(), name);
}
inline juce::MidiDeviceInfo outputNamed(const juce::String& name)
{
    return listedPort(juce::MidiOutput::getAvailableDevices(), name);
}

// A virtual input that records every message arriving on it, on the MIDI
// thread, so a test needs no message loop to see them.
class RecordingInput : public juce::MidiInputCallback
{
public:
    explicit RecordingInput(const juce::String& portName)
        : name(portName), port(juce::MidiInput::createNewDevice(portName, this))
    {
        if (port != nullptr)
            port->start();
    }
    ~RecordingInput() override { close(); }

    // Deletes the port; nothing arrives afterwards.
    void close()
    {
        if (port != nullptr)
            port->stop();
        port.reset();
    }

    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& m) override
    {
        const std::lock_guard lock(mutex);
        received.emplace_back(m.getRawData(), m.getRawData() + m.getRawDataSize());
    }

    std::vector<ByteVector> messages()
    {
        const std::lock_guard lock(mutex);
        return received;
    }
    std::size_t count()
    {
        const std::lock_guard lock(mutex);
        return received.size();
    }
    bool waitForCount(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return waitUntil([&] { return count() >= n; }, timeout);
    }

    const juce::String name;
    std::unique_ptr<juce::MidiInput> port;

private:
    std::mutex mutex;
    std::vector<ByteVector> received;
};

} // namespace quor::fixtures

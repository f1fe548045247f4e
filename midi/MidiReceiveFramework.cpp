/*
 * Receives MIDI through JUCE's own input: opening builds the port, opens the device with that port
 * as callback, checks the name and only then starts it, after which each message goes straight to
 * the handler under the identifier given at opening.
 */
#include "midi/MidiReceive.h"

namespace
{
class FrameworkReceivePort final : public MidiReceivePort, private juce::MidiInputCallback
{
public:
    static std::unique_ptr<MidiReceivePort> open(const juce::MidiDeviceInfo& device, Handler handler)
    {
        if (!handler)
            return {};
        std::unique_ptr<FrameworkReceivePort> port(new FrameworkReceivePort(device, std::move(handler)));
        // JUCE keeps this pointer for its callbacks, so the port must already exist at its final
        // address.
        port->input = juce::MidiInput::openDevice(device.identifier, port.get());
        // Returning here destroys the port, so its destructor can meet a null or never started
        // input.
        if (port->input == nullptr || port->input->getName() != device.name)
            return {};
        port->input->start();
        return port;
    }

    ~FrameworkReceivePort() override
    {
        if (input != nullptr)
            input->stop();
        // Closed while the identifier and handler, which the callback uses, still exist.
        input.reset();
    }

private:
    FrameworkReceivePort(const juce::MidiDeviceInfo& device, Handler handlerToUse)
        : identifier(device.identifier.toStdString()), handler(std::move(handlerToUse))
    {
    }

    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override
    {
        const auto size = message.getRawDataSize();
        // A negative size cast to size_t would become huge, so anything below 1 gives an empty
        // view.
        handler(identifier,
                quor::Bytes(message.getRawData(), size > 0 ? static_cast<std::size_t>(size) : 0u));
    }

    const std::string identifier;
    const Handler handler;
    std::unique_ptr<juce::MidiInput> input;
};
} // namespace

std::unique_ptr<MidiReceivePort> MidiReceivePort::open(const juce::MidiDeviceInfo& device, Handler handler)
{
    return FrameworkReceivePort::open(device, std::move(handler));
}

// Sending on systems with neither the ALSA sequencer nor WinMM: through the
// framework's own output, which cannot tell a failed send.
#include "midi/MidiSend.h"

#include <memory>
#include <utility>

namespace
{
class FrameworkSendPort final : public MidiSendPort
{
public:
    explicit FrameworkSendPort(std::unique_ptr<juce::MidiOutput> outputToUse) : output(std::move(outputToUse))
    {
    }

    bool send(quor::Bytes message) override
    {
        if (message.empty())
            return false;
        output->sendMessageNow(juce::MidiMessage(message.data(), static_cast<int>(message.size())));
        return true;
    }

private:
    std::unique_ptr<juce::MidiOutput> output;
};
} // namespace

std::unique_ptr<MidiSendPort> MidiSendPort::open(const juce::MidiDeviceInfo& device, const MidiSendOptions&)
{
    auto output = juce::MidiOutput::openDevice(device.identifier);
    if (output == nullptr)
        return {};
    return std::make_unique<FrameworkSendPort>(std::move(output));
}

#include "midi/RawMidiSendPort.h"

#include "midi/RawMidiDevice.h"

namespace
{
// Holds the device from the moment the port is chosen until it is closed:
// no other program's bytes can then come between those of a message.
class RawMidiSendPort final : public MidiSendPort
{
public:
    RawMidiSendPort(std::unique_ptr<rawmidi::Device> deviceToUse, const MidiSendOptions& options)
        : device(std::move(deviceToUse)), stallTimeout(options.stallTimeoutMs)
    {
    }

    bool send(quor::Bytes message) override
    {
        return !message.empty() && device->write(message, stallTimeout);
    }

    bool drain() override { return device->drain(stallTimeout); }

private:
    std::unique_ptr<rawmidi::Device> device;
    std::chrono::milliseconds stallTimeout;
};
} // namespace

std::unique_ptr<MidiSendPort> openRawMidiSendPort(const rawmidi::DeviceAddress& address,
                                                  const MidiSendOptions& options)
{
    auto device = rawmidi::Device::open(address.name(), rawmidi::Device::output,
                                        rawmidi::Device::Writes::intoIdleBuffer);
    if (device == nullptr)
        return {};
    return std::make_unique<RawMidiSendPort>(std::move(device), options);
}

#include "midi/MidiManager.h"

#include "protocol/Dispatcher.h"

namespace
{
juce::StringArray namesOf(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::StringArray names;
    for (const auto& device : devices)
        names.add(device.name);
    return names;
}

// The first available input whose name equals name; empty when there is none.
juce::String inputIdentifierForName(const juce::String& name)
{
    if (name.isEmpty())
        return {};
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        if (device.name == name)
            return device.identifier;
    return {};
}
} // namespace

juce::StringArray midiInputNames()
{
    return namesOf(juce::MidiInput::getAvailableDevices());
}

juce::StringArray midiOutputNames()
{
    return namesOf(juce::MidiOutput::getAvailableDevices());
}

juce::String portNameAt(const juce::StringArray& names, int portIndex)
{
    return portIndex >= 1 && portIndex <= names.size() ? names[portIndex - 1] : juce::String();
}

MidiManager::MidiManager()
{
    // Create the weak-reference anchor now, on the message thread, so the MIDI
    // thread only ever copies it.
    juce::WeakReference<MidiManager> anchor(this);
}

MidiManager::~MidiManager()
{
    {
        const juce::ScopedLock lock(outputLock);
        midiOutput.reset();
    }
    // The device manager tears down its callback handler before the inputs it
    // opened, so close our inputs first while everything they call still exists.
    for (const auto& identifier : enabledInputIdentifiers)
    {
        deviceManager.removeMidiInputDeviceCallback(identifier, this);
        deviceManager.setMidiInputDeviceEnabled(identifier, false);
    }
}

void MidiManager::handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message)
{
    // post() frees the object itself when the message loop is gone or quitting.
    (new IncomingMessageCallback(this, message, source))->post();
}

void MidiManager::selectOutputPort(int portIndex)
{
    const juce::ScopedLock lock(outputLock);
    midiOutput.reset();
    if (portIndex == 0)
        return;

    const auto devices = juce::MidiOutput::getAvailableDevices();
    if (portNameAt(namesOf(devices), portIndex).isEmpty())
        return;
    midiOutput = MidiSendPort::open(devices[portIndex - 1]);
}

void MidiManager::selectInputPort(int portIndex)
{
    const auto names = midiInputNames();

    if (selectedInputIndex != 0)
    {
        const auto previous = inputIdentifierForName(portNameAt(names, selectedInputIndex));
        if (previous.isNotEmpty())
            deviceManager.removeMidiInputDeviceCallback(previous, this);
    }

    if (portIndex != 0)
    {
        const auto identifier = inputIdentifierForName(portNameAt(names, portIndex));
        if (identifier.isNotEmpty())
        {
            if (!deviceManager.isMidiInputDeviceEnabled(identifier))
            {
                deviceManager.setMidiInputDeviceEnabled(identifier, true);
                if (deviceManager.isMidiInputDeviceEnabled(identifier))
                    enabledInputIdentifiers.addIfNotAlreadyThere(identifier);
            }
            // Registers only when the input is enabled.
            deviceManager.addMidiInputDeviceCallback(identifier, this);
        }
    }

    selectedInputIndex = portIndex;
}

bool MidiManager::sendMessage(const juce::MidiMessage& message)
{
    return sendMessage(quor::Bytes(message.getRawData(), static_cast<std::size_t>(message.getRawDataSize())));
}

// The bytes go to the port as they are, with no framework message built on
// the way: a firmware message is copied once less.
bool MidiManager::sendMessage(quor::Bytes message)
{
    if (message.empty())
        return false;
    const juce::ScopedLock lock(outputLock);
    if (sendObserver)
        sendObserver(message);
    if (midiOutput == nullptr)
        return false;
    return midiOutput->send(message);
}

bool MidiManager::hasOutput() const
{
    const juce::ScopedLock lock(outputLock);
    return midiOutput != nullptr;
}

MidiManager::IncomingMessageCallback::IncomingMessageCallback(MidiManager* ownerToUse,
                                                              const juce::MidiMessage& messageToCopy,
                                                              juce::MidiInput* sourceToUse)
    : owner(ownerToUse), message(messageToCopy), source(sourceToUse),
      sourceName(sourceToUse != nullptr ? sourceToUse->getName() : juce::String())
{
}

void MidiManager::IncomingMessageCallback::messageCallback()
{
    dispatchIncomingMessage(owner.get(), message, sourceName);
}

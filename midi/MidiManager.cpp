#include "midi/MidiManager.h"

juce::StringArray portNamesOf(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::StringArray names;
    for (const auto& device : devices)
        names.add(device.name);
    return names;
}

juce::StringArray midiInputNames()
{
    return portNamesOf(juce::MidiInput::getAvailableDevices());
}

juce::StringArray midiOutputNames()
{
    return portNamesOf(juce::MidiOutput::getAvailableDevices());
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
    const auto size = message.getRawDataSize();
    const quor::Bytes bytes(message.getRawData(), size > 0 ? static_cast<std::size_t>(size) : 0u);
    if (!isFirmwareAck(bytes))
    {
        // post() frees the object itself when the message loop is gone or quitting.
        (new IncomingMessageCallback(this, message, source))->post();
        return;
    }

    // The worker waits for this one: taking it here spares it the hop through
    // the message queue.
    const auto identifier = source != nullptr ? source->getIdentifier() : juce::String();
    takeFirmwareAck(identifier.toRawUTF8(), bytes);
}

void MidiManager::takeFirmwareAck(std::string_view sourceIdentifier, quor::Bytes message)
{
    // Like a posted message, it is dropped once the application quits.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;
    // Held while handing it on, so neither the choice nor the page can change under it.
    const std::scoped_lock lock(incomingLock);
    if (firmwarePage == nullptr)
        return;
    if (isFromChosenSynth(acceptanceRule(), message, sourceIdentifier))
        handleFirmwareAck(*firmwarePage, message);
}

void MidiManager::dispatch(std::string_view sourceIdentifier, quor::Bytes message)
{
    // Only this thread changes the choice, so the rule's view holds without the lock.
    if (isFromChosenSynth(acceptanceRule(), message, sourceIdentifier))
        handleAcceptedMessage(dispatchTargets(), message);
}

AcceptanceRule MidiManager::acceptanceRule() const
{
    return {chosenInputIdentifier, deviceId.load(), synthController.load() != nullptr};
}

// A link is set once: a second registration while one stands is a fault of
// the caller and leaves the first in place.
void MidiManager::registerSynthController(SynthController& controller)
{
    jassert(synthController.load() == nullptr);
    if (synthController.load() == nullptr)
        synthController = &controller;
}

void MidiManager::unregisterSynthController(const SynthController& controller)
{
    if (synthController.load() == &controller)
        synthController = nullptr;
}

void MidiManager::registerRequestContext(RequestContext& context)
{
    jassert(requestContext == nullptr);
    if (requestContext == nullptr)
        requestContext = &context;
}

void MidiManager::unregisterRequestContext(const RequestContext& context)
{
    if (requestContext == &context)
        requestContext = nullptr;
}

void MidiManager::registerFirmwarePage(quor::SynthReplyListener& page)
{
    jassert(firmwarePage == nullptr);
    const std::scoped_lock lock(incomingLock);
    if (firmwarePage == nullptr)
        firmwarePage = &page;
}

void MidiManager::unregisterFirmwarePage(const quor::SynthReplyListener& page)
{
    const std::scoped_lock lock(incomingLock);
    if (firmwarePage == &page)
        firmwarePage = nullptr;
}

DispatchTargets MidiManager::dispatchTargets() const
{
    return {synthController.load(), requestContext, firmwarePage};
}

void MidiManager::selectOutputPort(int portIndex)
{
    selectOutputPort(portIndex, portIndex == 0 ? juce::Array<juce::MidiDeviceInfo>()
                                               : juce::MidiOutput::getAvailableDevices());
}

void MidiManager::selectOutputPort(int portIndex, const juce::Array<juce::MidiDeviceInfo>& outputs)
{
    const juce::ScopedLock lock(outputLock);
    midiOutput.reset();
    if (portIndex == 0)
        return;

    if (portNameAt(portNamesOf(outputs), portIndex).isEmpty())
        return;
    midiOutput = MidiSendPort::open(outputs[portIndex - 1]);
}

void MidiManager::selectInputPort(int portIndex)
{
    selectInputPort(portIndex, portIndex == 0 ? juce::Array<juce::MidiDeviceInfo>()
                                              : juce::MidiInput::getAvailableDevices());
}

void MidiManager::selectInputPort(int portIndex, const juce::Array<juce::MidiDeviceInfo>& inputs)
{
    // The previous choice is known by its identifier: whatever the list holds
    // now at its old place may be another port.
    if (!chosenInputIdentifier.empty())
        deviceManager.removeMidiInputDeviceCallback(juce::String(chosenInputIdentifier), this);

    // Of two ports with the same name, the one at the chosen place.
    const auto identifier =
        portIndex >= 1 && portIndex <= inputs.size() ? inputs[portIndex - 1].identifier : juce::String();
    {
        const std::scoped_lock lock(incomingLock);
        chosenInputIdentifier = identifier.toStdString();
    }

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

    selectedInputIndex = portIndex;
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

bool MidiManager::drainOutput()
{
    const juce::ScopedLock lock(outputLock);
    return midiOutput == nullptr || midiOutput->drain();
}

bool MidiManager::hasOutput() const
{
    const juce::ScopedLock lock(outputLock);
    return midiOutput != nullptr;
}

MidiManager::IncomingMessageCallback::IncomingMessageCallback(MidiManager* ownerToUse,
                                                              const juce::MidiMessage& messageToCopy,
                                                              juce::MidiInput* sourceToUse)
    : owner(ownerToUse), message(messageToCopy),
      sourceIdentifier(sourceToUse != nullptr ? sourceToUse->getIdentifier() : juce::String())
{
}

void MidiManager::IncomingMessageCallback::messageCallback()
{
    auto* manager = owner.get();
    if (manager == nullptr)
        return;
    const auto size = message.getRawDataSize();
    manager->dispatch(sourceIdentifier.toRawUTF8(),
                      quor::Bytes(message.getRawData(), size > 0 ? static_cast<std::size_t>(size) : 0u));
}

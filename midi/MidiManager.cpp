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

MidiManager::MidiManager(const std::atomic<int>& deviceIdToUse) : deviceId(deviceIdToUse)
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
    // Its thread uses everything below; closing it waits for that thread.
    const std::scoped_lock lock(inputUseLock);
    midiInput.reset();
}

void MidiManager::handleIncoming(std::string_view senderIdentifier, quor::Bytes message)
{
    if (arrivalObserver)
        arrivalObserver(senderIdentifier, message);
    if (!isFirmwareAck(message))
    {
        // post() frees the object itself when the message loop is gone or quitting.
        (new IncomingMessageCallback(this, senderIdentifier, message))->post();
        return;
    }
    // A transfer waits for this one: taking it here spares it the hop through
    // the message queue.
    takeFirmwareAck(senderIdentifier, message);
}

void MidiManager::takeFirmwareAck(std::string_view sourceIdentifier, quor::Bytes message)
{
    // Like a posted message, it is dropped once the application quits.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;
    // Held while handing it on, so neither the choice nor the listener can change under it.
    const std::scoped_lock lock(incomingLock);
    if (replyListener == nullptr)
        return;
    if (isFromChosenSynth(acceptanceRule(), message, sourceIdentifier))
        handleFirmwareAck(*replyListener, message);
}

void MidiManager::dispatch(std::string_view sourceIdentifier, quor::Bytes message)
{
    // Only this thread changes the choice, so the rule's view holds without the lock.
    if (isFromChosenSynth(acceptanceRule(), message, sourceIdentifier))
        handleAcceptedMessage(dispatchTargets(), message);
}

AcceptanceRule MidiManager::acceptanceRule() const
{
    return {chosenInputIdentifier, deviceId.load(), synthState.load() != nullptr};
}

// A link is set once: a second registration while one stands is a fault of
// the caller and leaves the first in place.
void MidiManager::registerSynthState(quor::SynthState& state)
{
    jassert(synthState.load() == nullptr);
    if (synthState.load() == nullptr)
        synthState = &state;
}

void MidiManager::unregisterSynthState(const quor::SynthState& state)
{
    if (synthState.load() == &state)
        synthState = nullptr;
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

void MidiManager::registerDumpRecord(quor::DumpRecord& record)
{
    jassert(dumpRecord == nullptr);
    if (dumpRecord == nullptr)
        dumpRecord = &record;
}

void MidiManager::unregisterDumpRecord(const quor::DumpRecord& record)
{
    if (dumpRecord == &record)
        dumpRecord = nullptr;
}

void MidiManager::registerReplyListener(quor::SynthReplyListener& listener)
{
    jassert(replyListener == nullptr);
    const std::scoped_lock lock(incomingLock);
    if (replyListener == nullptr)
        replyListener = &listener;
}

void MidiManager::unregisterReplyListener(const quor::SynthReplyListener& listener)
{
    const std::scoped_lock lock(incomingLock);
    if (replyListener == &listener)
        replyListener = nullptr;
}

DispatchTargets MidiManager::dispatchTargets() const
{
    return {synthState.load(), requestContext, replyListener, dumpRecord};
}

void MidiManager::selectOutputPort(const juce::MidiDeviceInfo& device)
{
    const juce::ScopedLock lock(outputLock);
    midiOutput.reset();
    if (device.identifier.isNotEmpty())
        midiOutput = MidiSendPort::open(device);
}

void MidiManager::selectInputPort(const juce::MidiDeviceInfo& device)
{
    // Let go of the previous port first: once this returns, nothing of it
    // arrives any more.
    {
        const std::scoped_lock lock(inputUseLock);
        midiInput.reset();
    }
    {
        const std::scoped_lock lock(incomingLock);
        chosenInputIdentifier = device.identifier.toStdString();
    }
    if (device.identifier.isEmpty())
        return;
    auto input = MidiReceivePort::open(device, [this](std::string_view sender, quor::Bytes message)
                                       { handleIncoming(sender, message); });
    const std::scoped_lock lock(inputUseLock);
    midiInput = std::move(input);
}

bool MidiManager::holdInput(bool held)
{
    const std::scoped_lock lock(inputUseLock);
    return midiInput != nullptr && midiInput->hold(held) && held;
}

bool MidiManager::readInputHere(std::chrono::milliseconds timeout)
{
    const std::scoped_lock lock(inputUseLock);
    return midiInput != nullptr && midiInput->readHere(timeout);
}

bool MidiManager::hasChosenInput() const
{
    return !chosenInputIdentifier.empty();
}

bool MidiManager::isListening() const
{
    return midiInput != nullptr;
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
                                                              std::string_view senderToUse,
                                                              quor::Bytes messageToCopy)
    : owner(ownerToUse), sender(senderToUse), message(messageToCopy.begin(), messageToCopy.end())
{
}

void MidiManager::IncomingMessageCallback::messageCallback()
{
    if (auto* manager = owner.get())
        manager->dispatch(sender, quor::Bytes(message));
}

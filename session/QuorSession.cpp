// GCC takes the framework's listener list keeping the address of its own
// iterator (removed again before the call returns) for a dangling pointer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
#include "session/QuorSession.h"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "core/SaveFile.h"

namespace
{
// How often the worker's progress is handed on: often enough for the bar and
// the kilobytes to be seen moving, seldom enough not to slow the acks that
// pace the transfer (each new value costs a window a repaint).
constexpr int progressRelayMs = 250;
} // namespace

std::string refusedFileText(const quor::UpdateFileRefusal& refusal)
{
    return "That doesn't appear to be a Quor Update File.\n" + quor::refusalReason(refusal) +
           "\n\nPlease check the file you're selecting is correct.";
}

const char* const cannotOpenFileText = "Could not open specified file";

QuorSession::QuorSession() : midi(currentDeviceId)
{
    requestContext.outgoingDeviceByte = [this] { return outgoingDeviceByte(); };
    requestContext.send = [this](quor::Bytes message) { midi.sendMessage(message); };
    state.changed = [this] { listeners.call([](Listener& l) { l.synthStateChanged(); }); };
    dumps.changed = [this] { listeners.call([](Listener& l) { l.dumpRecordChanged(); }); };
    midi.registerRequestContext(requestContext);
    midi.registerSynthState(state);
    midi.registerDumpRecord(dumps);
    midi.registerReplyListener(*this);
}

QuorSession::~QuorSession()
{
    progressRelay.stopTimer();
    // Stopped and waited for while the link it sends on is still open; an
    // update ended by quitting still gets its line in the history.
    if (job != nullptr)
    {
        job->requestStop();
        job->waitUntilEnded();
        const auto code = job->outcome().value_or(quor::transfer::cancelled);
        job.reset();
        after.updateEnded(code, false);
    }
    cancelPendingUpdate();
    midi.unregisterReplyListener(*this);
    midi.unregisterDumpRecord(dumps);
    midi.unregisterSynthState(state);
    midi.unregisterRequestContext(requestContext);
}

namespace
{
// Another port than the one the update went over: what it answers is not the
// updated synth's. None at all (a USB port gone while the synth restarts) is
// no other port.
bool isAnotherPort(const juce::MidiDeviceInfo& device, const std::string& watched)
{
    return device.name.isNotEmpty() && device.name.toStdString() != watched;
}
} // namespace

void QuorSession::chooseInputPort(const juce::MidiDeviceInfo& device)
{
    if (isAnotherPort(device, watchedInputName))
        after.stop();
    if (device.name.isNotEmpty())
        inputName = device.name.toStdString();
    midi.selectInputPort(device);
}

void QuorSession::chooseOutputPort(const juce::MidiDeviceInfo& device)
{
    if (isAnotherPort(device, watchedOutputName))
        after.stop();
    if (device.name.isNotEmpty())
        outputName = device.name.toStdString();
    midi.selectOutputPort(device);
}

bool QuorSession::setDeviceId(int id)
{
    if (id < 0 || id > quor::sysex::maxDeviceId)
        return false;
    if (currentDeviceId.exchange(id) != id)
        after.stop();
    return true;
}

std::uint8_t QuorSession::outgoingDeviceByte() const
{
    return static_cast<std::uint8_t>(currentDeviceId.load());
}

void QuorSession::requestSystemInformation()
{
    const auto device = outgoingDeviceByte();
    for (auto command : {quor::command::systemInfoRequest, quor::command::serialNumberRequest})
    {
        const auto request = quor::makeRequest(device, command, 0x00, 0x00);
        midi.sendMessage(quor::Bytes(request));
    }
}

quor::FirmwareVersion QuorSession::synthVersion() const
{
    if (!lastSystemInfo)
        return {};
    return {static_cast<std::uint8_t>(lastSystemInfo->softwareVersion >> 8),
            static_cast<std::uint8_t>(lastSystemInfo->softwareVersion & 0xFF)};
}

QuorSession::FileCheck QuorSession::checkUpdateFile(const std::string& utf8Path)
{
    // A file that is no update at all is refused from its first bytes, before
    // the whole of it (it may be gigabytes) is read into memory.
    if (const auto head = quor::readWholeFile(utf8Path, quor::updatefile::headSize);
        head && head->size() == quor::updatefile::headSize)
    {
        const auto early = quor::checkUpdateFile(quor::Bytes(*head));
        if (early.refusal.rule == quor::UpdateFileRefusal::Rule::notQuorFile)
            return FileRefused{refusedFileText(early.refusal)};
    }
    auto bytes = quor::readWholeFile(utf8Path);
    if (!bytes)
        return FileRefused{cannotOpenFileText};
    const auto check = quor::checkUpdateFile(quor::Bytes(*bytes));
    if (check.outcome != quor::UpdateFileCheck::accepted)
        return FileRefused{refusedFileText(check.refusal)};

    accepted = std::make_unique<const AcceptedUpdateFile>(
        AcceptedUpdateFile{utf8Path, check.version, check.fingerprint, std::move(*bytes)});
    return accepted.get();
}

std::string QuorSession::comparisonSentence() const
{
    return quor::comparisonSentence(synthVersion(),
                                    accepted != nullptr ? accepted->version : quor::FirmwareVersion{});
}

bool QuorSession::startUpdate()
{
    if (job != nullptr || accepted == nullptr)
        return false;
    lastProgressText.clear();
    watchedInputName = inputName;
    watchedOutputName = outputName;
    after.updateStarting(synthVersion(),
                         lastSerialNumber ? quor::serialNumberText(*lastSerialNumber) : std::string(),
                         *accepted);
    // The worker's last act; the rest happens here, on the message thread.
    job = std::make_unique<UpdateJob>(midi, mailbox, *accepted, loginManagerBus,
                                      [this] { triggerAsyncUpdate(); });
    listeners.call([](Listener& l) { l.updateStarted(); });
    if (job->start())
        progressRelay.startTimer(progressRelayMs);
    return true;
}

bool QuorSession::requestStop()
{
    return job != nullptr && job->requestStop();
}

void QuorSession::ProgressRelay::timerCallback()
{
    if (owner.job == nullptr)
        return;
    auto& progress = owner.job->progress();
    if (auto text = progress.takeText())
        owner.lastProgressText = *text;
    const double fraction = progress.fraction.load();
    owner.listeners.call([&](Listener& l) { l.updateProgressed(fraction, owner.lastProgressText); });
}

void QuorSession::handleAsyncUpdate()
{
    if (job == nullptr)
        return;
    progressRelay.stopTimer();
    job->waitUntilEnded(); // run() has returned; the thread is on its way out
    const auto code = job->outcome().value_or(quor::transfer::cancelled);
    job.reset();
    listeners.call([code](Listener& l) { l.updateFinished(code); });
    // After the outcome is shown: the history's line, then the wait for the synth.
    after.updateEnded(code);
}

std::string QuorSession::saveDumps(const std::string& utf8Path) const
{
    return quor::saveFileReplacing(utf8Path, quor::Bytes(dumps.bytes()));
}

void QuorSession::clearSynthMemory()
{
    dumps.clear();
    state.reset();
}

void QuorSession::systemInformationReceived(const quor::SystemInfo& info)
{
    lastSystemInfo = info;
    listeners.call([&](Listener& l) { l.systemInformationReceived(info); });
    after.systemInformation(synthVersion());
}

void QuorSession::serialNumberReceived(const quor::SerialNumber& digits)
{
    lastSerialNumber = digits;
    listeners.call([&](Listener& l) { l.serialNumberReceived(digits); });
}

void QuorSession::firmwareAckReceived(std::uint8_t status)
{
    // Straight into the mailbox on the MIDI thread: the waiting worker is not
    // held up behind the message thread.
    mailbox.post(status);
}

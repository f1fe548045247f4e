/*
 * Carries one update from its start to the synth's answer. The facts known beforehand wait in
 * pending until the transfer's end completes them and appends them to the history file. A
 * completed transfer then opens a watch, which the timer polls for due requests and incoming
 * replies settle. Stopping the watch leaves the written line alone.
 */
#include "session/UpdateAftermath.h"

#include "core/TransferLoop.h"
#include "session/UpdateJob.h"

namespace
{
// How often the clock is looked at; the requests themselves go out once per interval.
constexpr int tickMs = 250;

std::string fileNameOf(const std::string& utf8Path)
{
    // Either separator counts, whichever comes last: "a/b\c.bin" gives "c.bin".
    const auto slash = utf8Path.find_last_of("/\\");
    return slash == std::string::npos ? utf8Path : utf8Path.substr(slash + 1);
}
} // namespace

UpdateAftermath::UpdateAftermath(std::function<void()> askSynthToUse, std::function<void()> changedToUse)
    : askSynth(std::move(askSynthToUse)), changed(std::move(changedToUse))
{
}

UpdateAftermath::~UpdateAftermath()
{
    stopTimer();
}

void UpdateAftermath::updateStarting(quor::FirmwareVersion synthVersion, const std::string& serialNumber,
                                     const AcceptedUpdateFile& file)
{
    stop();
    quor::history::Entry entry;
    entry.before = synthVersion;
    entry.after = file.version;
    entry.serialNumber = serialNumber;
    entry.file = file.fingerprint;
    entry.fileName = fileNameOf(file.path);
    pending = std::move(entry);
}

void UpdateAftermath::updateEnded(std::uint8_t outcome, bool watchAfter)
{
    // Without a start there is nothing to record, and a second call for the same transfer adds no
    // second line.
    if (!pending)
        return;
    auto entry = std::move(*pending);
    pending.reset();
    entry.endedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    entry.resultCode = outcome;
    UpdateHistoryFile file(historyPath);
    lastWriteOk = file.append(entry);
    ended = entry;
    if (outcome == quor::transfer::completed && watchAfter)
    {
        current.emplace(entry.after, timing, quor::ConfirmationWatch::Clock::now());
        // Called directly so that the watch's first look at the clock does not wait a tick.
        timerCallback();
        startTimer(tickMs);
    }
    if (watchAfter)
        changed();
}

void UpdateAftermath::systemInformation(quor::FirmwareVersion reported)
{
    if (!current)
        return;
    // Copied before reply() can change them, for the comparison below.
    const auto before = current->reported();
    const auto stateBefore = current->state();
    const auto state = current->reply(reported);
    if (state == quor::ConfirmationWatch::State::confirmed)
        stopTimer();
    // The same answer again (a synth on the old version, asked until the
    // watch ends) is no news: nothing to write, nothing for the page to read.
    if (before == reported && state == stateBefore)
        return;
    if (ended)
    {
        UpdateHistoryFile file(historyPath);
        lastWriteOk = file.recordConfirmed(*ended, reported);
    }
    changed();
}

void UpdateAftermath::stop()
{
    stopTimer();
    const bool had = current.has_value();
    current.reset();
    if (had)
        changed();
}

std::optional<quor::history::Entry> UpdateAftermath::lastUpdateOf(const std::string& serialNumber) const
{
    // An update started before any serial number reply is recorded with an empty one, which
    // identifies no synth.
    if (serialNumber.empty() || historyPath.empty())
        return std::nullopt;
    return quor::history::lastFor(UpdateHistoryFile(historyPath).entries(), serialNumber);
}

void UpdateAftermath::timerCallback()
{
    if (!current)
    {
        stopTimer();
        return;
    }
    const auto now = quor::ConfirmationWatch::Clock::now();
    if (current->shouldAsk(now))
        askSynth();
    else if (!current->asking(now))
    {
        // Only the asking ends: the watch stays, so a late reply is still taken.
        stopTimer();
        changed();
    }
}

#pragma once

// What follows an update: its line in the update history, written when it
// ends, and, after a completed one, asking the synth at a steady interval for
// its system information until it comes back from its restart (or is powered
// up again) and tells which version it runs. Only the two system-information
// requests are sent. Message thread; no widget.

#include "core/ConfirmationWatch.h"
#include "core/UpdateHistory.h"
#include "session/UpdateHistoryFile.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct AcceptedUpdateFile;

class UpdateAftermath : private juce::Timer
{
public:
    // askSynth sends the two requests; changed runs when the watch starts,
    // stops, stops asking or takes an answer, and when the history changes.
    UpdateAftermath(std::function<void()> askSynth, std::function<void()> changed);
    ~UpdateAftermath() override;

    // Tests shorten these and point the history elsewhere.
    quor::ConfirmationWatch::Timing timing;
    std::filesystem::path historyPath = UpdateHistoryFile::defaultPath();

    // A transfer starts: what was known of the synth before it. Stops any watch.
    void updateStarting(quor::FirmwareVersion synthVersion, const std::string& serialNumber,
                        const AcceptedUpdateFile& file);
    // The transfer has ended: its line goes into the history (a failed write
    // changes nothing else), and after a completed one the watch starts,
    // unless the program is quitting.
    void updateEnded(std::uint8_t outcome, bool watchAfter = true);
    // A system information reply, at any time; taken while there is a watch.
    void systemInformation(quor::FirmwareVersion reported);
    // A new procedure, another port or device ID, or quitting: no more asking,
    // and a reply is no longer the update's answer.
    void stop();

    // The watch since the last completed update, while not stopped.
    const std::optional<quor::ConfirmationWatch>& watch() const { return current; }
    // Still sending requests.
    bool asking() const { return isTimerRunning(); }

    // The latest update recorded for the synth with this serial number.
    std::optional<quor::history::Entry> lastUpdateOf(const std::string& serialNumber) const;
    // Whether the last write to the history worked (tests; nothing else depends on it).
    bool historyWritten() const { return lastWriteOk; }

private:
    void timerCallback() override;

    std::function<void()> askSynth;
    std::function<void()> changed;
    std::optional<quor::history::Entry> pending; // the running transfer's line, without its end
    std::optional<quor::history::Entry> ended;   // the last ended update's line, as written
    std::optional<quor::ConfirmationWatch> current;
    bool lastWriteOk = false;
};

#pragma once

// After a completed update the synth restarts or shuts down; the watch
// decides when to ask it again for its system information and what its
// answer says of the update. Plain code with no clock of its own: the caller
// gives the time.

#include "core/UpdateFile.h"

#include <chrono>
#include <optional>

namespace quor
{

class ConfirmationWatch
{
public:
    using Clock = std::chrono::steady_clock;

    struct Timing
    {
        // Between two requests: a restart takes seconds, and each request is
        // only the two short system-information messages.
        std::chrono::milliseconds interval{3000};
        // How long it keeps asking; an answer that comes later is still taken.
        std::chrono::milliseconds askingFor{std::chrono::minutes(5)};
    };

    enum class State
    {
        waiting,      // no answer since the update
        confirmed,    // the synth runs the file's version
        otherVersion, // the synth answered with another version: the update did not take
    };

    ConfirmationWatch(FirmwareVersion expected, Timing timing, Clock::time_point start);

    // Whether to send the requests now: at start, then once per interval,
    // until confirmed or the asking time is over.
    bool shouldAsk(Clock::time_point now);
    // Still asking (or due to) at this time.
    bool asking(Clock::time_point now) const;

    // A system information reply with the synth's software version. Another
    // version does not end the asking: a later answer may still confirm.
    State reply(FirmwareVersion reported);

    State state() const { return current; }
    FirmwareVersion expected() const { return wanted; }
    std::optional<FirmwareVersion> reported() const { return lastReported; }

private:
    FirmwareVersion wanted;
    Timing timing;
    Clock::time_point started;
    std::optional<Clock::time_point> lastAsked;
    State current = State::waiting;
    std::optional<FirmwareVersion> lastReported;
};

} // namespace quor

/*
 * Paces the version requests against the caller's clock; shouldAsk stays silent while the latest
 * reply matches the expected version.
 */
#include "core/ConfirmationWatch.h"

namespace quor
{

ConfirmationWatch::ConfirmationWatch(FirmwareVersion expected, Timing timingToUse, Clock::time_point start)
    : wanted(expected), timing(timingToUse), started(start)
{
}

bool ConfirmationWatch::asking(Clock::time_point now) const
{
    return current != State::confirmed && now - started < timing.askingFor;
}

bool ConfirmationWatch::shouldAsk(Clock::time_point now)
{
    // An unset lastAsked lets the first request through at once; with the 3000 ms default, a call
    // 2999 ms later is refused.
    if (!asking(now) || (lastAsked && now - *lastAsked < timing.interval))
        return false;
    lastAsked = now;
    return true;
}

ConfirmationWatch::State ConfirmationWatch::reply(FirmwareVersion reported)
{
    lastReported = reported;
    current = reported == wanted ? State::confirmed : State::otherVersion;
    return current;
}

} // namespace quor

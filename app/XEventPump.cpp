#include "app/XEventPump.h"

#include "app/XEventQueue.h"

namespace
{
// A click waits this long at most; a look costs no round trip to the server.
constexpr int pumpIntervalMs = 20;
} // namespace

XEventPump::XEventPump()
{
    startTimer(pumpIntervalMs);
}

XEventPump::~XEventPump()
{
    stopTimer();
}

bool XEventPump::pumpNow()
{
    const int fd = quor::xevents::flushAndFindQueued();
    if (fd < 0)
        return false;
    quor::xevents::dispatchQueued(fd);
    return true;
}

void XEventPump::timerCallback()
{
    if (quor::xevents::flushAndFindQueued() < 0)
        return;
    // Dispatched as a message of its own, not inside the timer callback: a click
    // may open a modal loop, and the timers must go on meanwhile.
    juce::MessageManager::callAsync([] { pumpNow(); });
}

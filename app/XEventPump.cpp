#include "app/XEventPump.h"

#if JUCE_LINUX || JUCE_BSD
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "app/JuceCompat.h"
#if JUCE_LINUX || JUCE_BSD
#include QUOR_JUCE_EVENT_LOOP_INTERNAL_HEADER
#endif

namespace
{
// A click waits this long at most; a look costs no round trip to the server.
constexpr int pumpIntervalMs = 20;

// The X connection's descriptor when events wait in Xlib's queue, else -1.
// Flushes the requests made since the last flush either way.
int flushAndFindQueued()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return -1;
    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const int queued = x11->xEventsQueued(display, QueuedAlready);
    x11->xFlush(display);
    return queued > 0 ? x11->xConnectionNumber(display) : -1;
#else
    return -1;
#endif
}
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
    const int fd = flushAndFindQueued();
    if (fd < 0)
        return false;
#if JUCE_LINUX || JUCE_BSD
    // The framework's own handler reads the queue to its end and dispatches each event.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
#endif
    return true;
}

void XEventPump::timerCallback()
{
    if (flushAndFindQueued() < 0)
        return;
    // Dispatched as a message of its own, not inside the timer callback: a click
    // may open a modal loop, and the timers must go on meanwhile.
    juce::MessageManager::callAsync([] { pumpNow(); });
}

#include "app/XEventQueue.h"

// Must come before the include below, because JUCE's GUI header pulls in the X headers only when
// this is set.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/JuceCompat.h"
#include QUOR_JUCE_EVENT_LOOP_INTERNAL_HEADER

int quor::xevents::flushAndFindQueued()
{
    // Does not create a window system just to look; without one, or without a display, there is
    // nothing to flush.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return -1;
    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready counts only what Xlib has already read, without touching the socket.
    const int queued = x11->xEventsQueued(display, QueuedAlready);
    x11->xFlush(display);
    return queued > 0 ? x11->xConnectionNumber(display) : -1;
}

void quor::xevents::dispatchQueued(int fd)
{
    // The framework's own handler reads the queue to its end and dispatches each event.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
}

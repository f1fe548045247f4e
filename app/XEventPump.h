#pragma once

#include <juce_events/juce_events.h>

// Keeps every X event and request moving while nothing new comes from the X server.
//
// The framework's message loop looks for X events only when the X connection's
// socket turns readable. Any X call that waits for a reply (the tooltip's pointer
// query, a repaint's check for finished shared-memory paints, a sync) also reads
// the events that came before the reply into Xlib's own queue, where the socket
// no longer shows them: a click read that way stays unhandled until the server
// sends something else. Requests made outside the event handler (the unmapping of
// a closed window, the mapping of a new alert) likewise wait in Xlib's buffer.
// A short timer hands queued events to the framework's X handler and flushes
// what is buffered, so a click takes effect without further input.
class XEventPump : private juce::Timer
{
public:
    XEventPump();
    ~XEventPump() override;

    // Hands any events already read to the framework's handler and flushes the
    // output; true when events were waiting. For the timer and for tests.
    static bool pumpNow();

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE(XEventPump)
};

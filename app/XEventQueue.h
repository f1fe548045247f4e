#pragma once

// The window system's event queue as the platform has one: a file per
// platform, chosen by the build.

namespace quor::xevents
{
// The X connection's descriptor when events wait in Xlib's queue, else -1.
// Flushes the requests made since the last flush either way.
int flushAndFindQueued();
// Reads the queue of that descriptor to its end and dispatches each event.
void dispatchQueued(int fd);
} // namespace quor::xevents

#include "app/XEventQueue.h"

// No X connection: the system delivers window events by itself.
int quor::xevents::flushAndFindQueued()
{
    return -1;
}

void quor::xevents::dispatchQueued(int) {}

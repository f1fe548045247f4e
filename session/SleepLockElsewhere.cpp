#include "session/SleepLock.h"

// No login manager to ask: an update runs without the lock.
int quor::sleeplock::take(const std::string&)
{
    return -1;
}

void quor::sleeplock::release(int) {}

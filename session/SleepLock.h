#pragma once

// The login manager's sleep lock as the system offers it: one file per
// platform, chosen by the build.

#include <string>

namespace quor::sleeplock
{
// Asks the login manager on that bus (the system bus when empty) for a lock
// that keeps the computer awake; the lock's descriptor, or -1 when none was had.
int take(const std::string& busAddress);
// Gives back a lock that take() returned.
void release(int fd);
} // namespace quor::sleeplock

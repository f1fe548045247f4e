#include "session/SleepInhibitor.h"
#include "session/SleepLock.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

const char* const SleepInhibitor::who = "Quor Manager";
const char* const SleepInhibitor::why = "Firmware update in progress";

// Shared by the inhibitor and the thread that takes the lock; whichever of
// the two is last holds the descriptor's fate: the thread closes a lock that
// comes after the inhibitor has gone.
struct SleepInhibitor::Lock
{
    std::mutex mutex;
    std::condition_variable settled;
    bool asked = false; // the thread has its answer
    bool released = false;
    int fd = -1;
};

SleepInhibitor::SleepInhibitor(const std::string& busAddress) : lock(std::make_shared<Lock>())
{
    try
    {
        // Left to run by itself: libdbus has no time-out for some of its
        // waits (registering on the bus), so a wedged bus may keep it for ever.
        std::thread(
            [shared = lock, busAddress]
            {
                const int fd = quor::sleeplock::take(busAddress);
                const std::lock_guard guard(shared->mutex);
                shared->asked = true;
                if (shared->released)
                {
                    if (fd >= 0)
                        quor::sleeplock::release(fd);
                }
                else
                    shared->fd = fd;
                shared->settled.notify_all();
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the update goes on without the lock.
        return;
    }
    std::unique_lock guard(lock->mutex);
    lock->settled.wait_for(guard, std::chrono::milliseconds(lockWaitMs), [this] { return lock->asked; });
}

SleepInhibitor::~SleepInhibitor()
{
    const std::lock_guard guard(lock->mutex);
    lock->released = true;
    if (lock->fd >= 0)
        quor::sleeplock::release(std::exchange(lock->fd, -1));
}

bool SleepInhibitor::holdsLock() const
{
    const std::lock_guard guard(lock->mutex);
    return lock->fd >= 0;
}

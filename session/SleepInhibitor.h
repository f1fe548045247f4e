#pragma once

#include <memory>
#include <string>

// Keeps the computer awake while it lives: a laptop that suspends or a desktop
// that goes to sleep cuts the USB link to the synth. It holds the login
// manager's inhibitor lock on sleep and idle actions (logind over D-Bus, on
// Linux), which lasts until the lock's file descriptor is closed (a window
// turns the screensaver off beside it: ScreenSaverOff). Where
// there is no login manager (a container, a minimal system) it holds no lock,
// silently. The bus is spoken to on a thread of its own: a bus that takes the
// connection and never answers must not hold up the window that starts the
// update. The constructor waits for the lock at most lockWaitMs; a lock that
// comes later is still held, one that comes after the end is let go at once.
// One instance for the life of one firmware transfer.
class SleepInhibitor
{
public:
    // busAddress: the D-Bus bus on which to reach the login manager; empty
    // for the system bus.
    explicit SleepInhibitor(const std::string& busAddress = {});
    ~SleepInhibitor();

    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool holdsLock() const;

    static const char* const who;
    static const char* const why;
    static constexpr int lockWaitMs = 250;

    struct Lock;

private:
    std::shared_ptr<Lock> lock;
};

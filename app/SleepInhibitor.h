#pragma once

#include <string>

// Keeps the computer awake while it lives: a laptop that suspends or a desktop
// that goes to sleep cuts the USB link to the synth. It holds the login
// manager's inhibitor lock on sleep and idle actions (logind over D-Bus, on
// Linux), which lasts until the lock's file descriptor is closed, and turns
// the screensaver off through the framework, as it was when it began. Where
// there is no login manager (a container, a minimal system) it holds no lock,
// silently. One instance for the life of one firmware transfer.
class SleepInhibitor
{
public:
    // busAddress: the D-Bus bus on which to reach the login manager; empty
    // for the system bus.
    explicit SleepInhibitor(const std::string& busAddress = {});
    ~SleepInhibitor();

    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool holdsLock() const { return lockFd >= 0; }

    static const char* const who;
    static const char* const why;

private:
    int lockFd = -1;
    bool screenSaverWasEnabled = true;
};

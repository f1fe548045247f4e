#include "cli/StopSignals.h"

#include <atomic>
#include <csignal>

namespace
{
// Lock-free, so a signal handler may set it.
std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction previousInt;
struct sigaction previousTerm;

extern "C" void noteStopSignal(int)
{
    stopSignalled.store(true);
}
} // namespace

StopSignals::StopSignals()
{
    stopSignalled.store(false);
    struct sigaction action = {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    // Reads and waits go on after the signal; the command looks at the flag often.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
}

StopSignals::~StopSignals()
{
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
}

bool StopSignals::takeRequest()
{
    return stopSignalled.exchange(false);
}

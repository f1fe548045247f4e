#include "cli/StopSignals.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <iterator>

namespace
{
// Lock-free, so a signal handler may set it.
std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousStop[std::size(stopSignals)];
struct sigaction previousPipe;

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
    for (std::size_t i = 0; i < std::size(stopSignals); ++i)
        sigaction(stopSignals[i], &action, &previousStop[i]);
    // A write to a closed pipe fails instead.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(stopSignals); ++i)
        sigaction(stopSignals[i], &previousStop[i], nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
}

bool StopSignals::takeRequest()
{
    return stopSignalled.exchange(false);
}

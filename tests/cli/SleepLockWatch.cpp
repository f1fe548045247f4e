// Runs a command with the login manager's stand-in as its system bus, and
// says on stderr whether the command took a sleep lock, held it while it ran
// and let it go: "sleep-watch: locks 1, held yes, released yes". Exits with
// the command's own status (125 when there is no stand-in or no command).
//
//   quor_sleep_watch COMMAND [ARGS...]

#include "support/LoginManagerStandIn.h"

#include <cstdio>
#include <cstdlib>

#include <spawn.h>
#include <sys/wait.h>

int main(int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fputs("usage: quor_sleep_watch COMMAND [ARGS...]\n", stderr);
        return 125;
    }
    quor::fixtures::PrivateBus bus;
    quor::fixtures::LoginManagerStandIn loginManager(bus);
    if (!loginManager.isServing())
    {
        std::fputs("sleep-watch: no stand-in login manager (is dbus-daemon installed?)\n", stderr);
        return 125;
    }
    // libdbus takes the system bus from here.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);

    pid_t child = -1;
    if (::posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0)
    {
        std::fprintf(stderr, "sleep-watch: cannot run %s\n", argv[1]);
        return 125;
    }
    bool held = false;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0)
    {
        const auto calls = loginManager.calls();
        if (!calls.empty() && !quor::fixtures::LoginManagerStandIn::released(calls.front()))
            held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto calls = loginManager.calls();
    bool released = !calls.empty();
    for (const auto& call : calls)
        released = released && quor::fixtures::LoginManagerStandIn::released(call);
    std::fprintf(stderr, "sleep-watch: locks %zu, held %s, released %s\n", calls.size(), held ? "yes" : "no",
                 released ? "yes" : "no");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

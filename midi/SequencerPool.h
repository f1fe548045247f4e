#pragma once

// How much room a client of the ALSA sequencer has left for incoming events.
// Linux only; include it where alsa/asoundlib.h may be included.

#include <sys/ioctl.h>

#include <charconv>
#include <string_view>

namespace sequencer
{
// A sequencer port's address from the framework's identifier, "client-port".
inline bool parseAddress(std::string_view identifier, int& client, int& port)
{
    const auto dash = identifier.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == identifier.size())
        return false;
    auto number = [](std::string_view digits, int& value)
    {
        if (digits.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc() && end == digits.data() + digits.size();
    };
    return number(identifier.substr(0, dash), client) && number(identifier.substr(dash + 1), port);
}

// The kernel's record of a client's event pools (struct snd_seq_client_pool of
// <sound/asequencer.h>, whose definitions clash with alsa-lib's). alsa-lib
// asks only about the caller's own client; the kernel answers about any.
struct ClientPool
{
    int client;
    int outputPool;
    int inputPool;
    int outputRoom;
    int outputFree;
    int inputFree;
    char reserved[64];
};
static_assert(sizeof(ClientPool) == 88);
inline constexpr unsigned long getClientPoolRequest = _IOWR('S', 0x4b, ClientPool);

// Asks the kernel, over an open sequencer handle's descriptor, about a client.
inline bool queryPool(int sequencerFd, int client, ClientPool& pool)
{
    pool = {};
    pool.client = client;
    return ioctl(sequencerFd, getClientPoolRequest, &pool) == 0;
}
} // namespace sequencer

#include "midi/PortList.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include "midi/SequencerHandles.h"

#include <memory>
#include <mutex>
#include <string>

namespace
{
// Opened once it can be: a sequencer that was missing at start-up (its
// module not loaded yet) is found on a later read of the lists.
snd_seq_t* lister()
{
    static std::mutex opening;
    static sequencer::Handle handle;
    const std::lock_guard guard(opening);
    if (handle == nullptr)
    {
        snd_seq_t* opened = nullptr;
        if (snd_seq_open(&opened, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
            return nullptr;
        snd_seq_set_client_name(opened, "Quor Manager");
        handle.reset(opened);
    }
    return handle.get();
}

// As the framework lists them: every port but the system client's that offers
// the subscription, its identifier "client-port".
std::vector<ports::ListedPort> listPorts(unsigned capability)
{
    std::vector<ports::ListedPort> listed;
    auto* handle = lister();
    if (handle == nullptr)
        return listed;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_t* port = nullptr;
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(handle, client) >= 0)
    {
        const int clientNumber = snd_seq_client_info_get_client(client);
        // The sequencer's own timer and announcements are no MIDI ports, and
        // the framework does not list them.
        if (clientNumber == SND_SEQ_CLIENT_SYSTEM)
            continue;
        snd_seq_port_info_set_client(port, clientNumber);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(handle, port) >= 0)
            if ((snd_seq_port_info_get_capability(port) & capability) != 0)
                listed.push_back(
                    {std::to_string(clientNumber) + "-" + std::to_string(snd_seq_port_info_get_port(port)),
                     snd_seq_port_info_get_name(port)});
    }
    return listed;
}
} // namespace

std::vector<ports::ListedPort> listedMidiInputs()
{
    return listPorts(SND_SEQ_PORT_CAP_SUBS_READ);
}

std::vector<ports::ListedPort> listedMidiOutputs()
{
    return listPorts(SND_SEQ_PORT_CAP_SUBS_WRITE);
}

bool midiPortsCanBeListed()
{
    return lister() != nullptr;
}

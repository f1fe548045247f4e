/*
 * Opens an ALSA sequencer client with one port, looks up who is subscribed to a given sender port,
 * and delivers a SysEx message to any one address. A test first passes the sender's identifier to
 * subscribersOf, then hands an address it returned to sendTo. Both work through the handle the
 * constructor opens and the destructor closes.
 */
#pragma once

// A sequencer client of its own, writing straight to another client's port as
// any program may: what the kernel delivers to a subscriber can also come
// from anyone. Linux only.

#include "core/SysExWriters.h"

#include <juce_core/juce_core.h>

#include <alsa/asoundlib.h>

#include <vector>

namespace quor::fixtures
{
class Injector
{
public:
    Injector()
    {
        if (snd_seq_open(&handle, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
        {
            // Null marks a failed open, so the destructor closes nothing.
            handle = nullptr;
            return;
        }
        snd_seq_set_client_name(handle, "Injector");
        port = snd_seq_create_simple_port(handle, "Injector Out", SND_SEQ_PORT_CAP_READ,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }
    // A copy would share the handle and close it twice.
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;
    ~Injector()
    {
        if (handle != nullptr)
            snd_seq_close(handle);
    }

    // The ports the sender's port delivers to: the app's input among them.
    std::vector<snd_seq_addr_t> subscribersOf(const juce::String& identifier)
    {
        std::vector<snd_seq_addr_t> found;
        const auto dash = identifier.indexOfChar('-');
        snd_seq_query_subscribe_t* query = nullptr;
        snd_seq_query_subscribe_alloca(&query);
        // "128-0" has its dash at 3, giving client 128 and port 0.
        snd_seq_addr_t root{static_cast<unsigned char>(identifier.substring(0, dash).getIntValue()),
                            static_cast<unsigned char>(identifier.substring(dash + 1).getIntValue())};
        snd_seq_query_subscribe_set_root(query, &root);
        snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
        snd_seq_query_subscribe_set_index(query, 0);
        // The query turns negative past the last subscriber: with two, indexes 0 and 1 are
        // collected and 2 ends the loop.
        while (snd_seq_query_port_subscribers(handle, query) >= 0)
        {
            found.push_back(*snd_seq_query_subscribe_get_addr(query));
            snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
        }
        return found;
    }

    void sendTo(const snd_seq_addr_t& to, ByteVector message)
    {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, port);
        snd_seq_ev_set_dest(&event, to.client, to.port);
        // Bypasses the queues, so delivery is immediate instead of scheduled.
        snd_seq_ev_set_direct(&event);
        // The event only points at the bytes, so message must outlive the output call below.
        snd_seq_ev_set_sysex(&event, static_cast<unsigned>(message.size()), message.data());
        snd_seq_event_output_direct(handle, &event);
    }

    snd_seq_t* handle = nullptr;
    int port = -1;
};
} // namespace quor::fixtures

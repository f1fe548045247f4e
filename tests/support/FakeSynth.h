#pragma once

// A synth at the far end of a MidiManager, for tests on a host without MIDI
// ports: the simulator's synth (SimSynth) sees every message the system sends
// through the manager's send observer, and its answers reach the app the way
// the instrument's do: later, on the message thread, through the dispatcher.

#include "SimSynth.h"
#include "core/Dispatcher.h"
#include "core/SysExWriters.h"
#include "midi/MidiManager.h"
#include "support/FirmwareFixtures.h"
#include "support/SynthReplies.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace quor::fixtures
{

class FakeSynth
{
public:
    // How the synth answers. Set it before a transfer starts: the worker reads it.
    struct Behaviour
    {
        // Acknowledge each update message but the end message; false keeps the synth silent.
        bool acks = true;
        // The update message (0 = the start message) whose acknowledgement carries rejectStatus.
        int rejectAt = -1;
        std::uint8_t rejectStatus = 0;
        // Every acknowledgement arrives twice.
        bool duplicateAcks = false;
        // Time from the message to its acknowledgement.
        int ackDelayMs = 0;
    };

    struct Received
    {
        ByteVector bytes;
        // Acknowledgements the app had been handed when this message went out.
        int acksBefore;
        // The OS thread that sent it.
        pid_t thread;
    };

    explicit FakeSynth(MidiManager& managerToUse) : shared(std::make_shared<Shared>(managerToUse))
    {
        managerToUse.sendObserver = [state = shared](Bytes message) { state->receive(message); };
    }

    // Declare after the session and before the panel, so that any transfer
    // has stopped before the observer goes; a session that went first (a
    // quit) took the observer with it.
    ~FakeSynth()
    {
        shared->alive = false;
        if (auto* manager = shared->manager.get())
            manager->sendObserver = nullptr;
    }

    FakeSynth(const FakeSynth&) = delete;
    FakeSynth& operator=(const FakeSynth&) = delete;

    Behaviour& behaviour() { return shared->behaviour; }

    std::vector<Received> received() const
    {
        const std::lock_guard lock(shared->lock);
        return shared->log;
    }

    std::vector<ByteVector> receivedBytes() const
    {
        std::vector<ByteVector> messages;
        for (const auto& message : received())
            messages.push_back(message.bytes);
        return messages;
    }

    // Starts a fresh log and ack count; call between transfers.
    void forget()
    {
        const std::lock_guard lock(shared->lock);
        shared->log.clear();
        shared->acksHanded = 0;
    }

private:
    // The behaviour as the synth's faults, counted within each update.
    static sim::FaultSettings faultsFor(const Behaviour& behaviour)
    {
        sim::FaultSettings faults;
        faults.eachUpdate = true;
        faults.unacknowledgedFrom = behaviour.acks ? 0 : 1;
        if (behaviour.rejectAt >= 0)
        {
            faults.failAt = static_cast<std::size_t>(behaviour.rejectAt) + 1;
            faults.failStatus = behaviour.rejectStatus;
        }
        faults.ackCopies = behaviour.duplicateAcks ? 2 : 1;
        faults.ackDelay = std::chrono::milliseconds(behaviour.ackDelayMs);
        return faults;
    }

    struct Shared : std::enable_shared_from_this<Shared>
    {
        explicit Shared(MidiManager& managerToUse) : manager(&managerToUse) {}

        // Any thread that sends.
        void receive(Bytes message)
        {
            sim::Response response;
            {
                const std::lock_guard guard(lock);
                log.push_back({ByteVector(message.begin(), message.end()), acksHanded.load(), gettid()});
                synth.setFaults(faultsFor(behaviour));
                response = synth.receive(message);
            }
            if (!response.messages.empty())
                reply(std::move(response));
        }

        void reply(sim::Response response)
        {
            // Whole milliseconds, rounded up, so that a delay never shrinks to none.
            const auto delay =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(response.delay).count());
            juce::MessageManager::callAsync(
                // Replies may land after the test has finished with the synth;
                // they keep its state alive and then do nothing.
                [state = shared_from_this(), messages = std::move(response.messages), delay]
                {
                    auto hand = [state, messages]
                    {
                        auto* manager = state->manager.get();
                        if (!state->alive || manager == nullptr)
                            return;
                        for (const auto& message : messages)
                        {
                            if (message[sysex::commandByte] == command::firmwareAck)
                                ++state->acksHanded;
                            handleAcceptedMessage(manager->dispatchTargets(), Bytes(message));
                        }
                    };
                    if (delay > 0)
                        juce::Timer::callAfterDelay(delay, hand);
                    else
                        hand();
                });
        }

        // Message thread only.
        juce::WeakReference<MidiManager> manager;
        Behaviour behaviour;
        bool alive = true; // message thread only
        std::atomic<int> acksHanded{0};
        mutable std::mutex lock;
        sim::SimSynth synth; // under lock
        std::vector<Received> log;
    };

    std::shared_ptr<Shared> shared;
};

} // namespace quor::fixtures

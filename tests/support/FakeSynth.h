#pragma once

// A synth at the far end of a MidiManager, for tests on a host without MIDI
// ports. It sees every message the system sends through the manager's send
// observer and answers the way the instrument's replies reach the app: later,
// on the message thread, through the dispatcher.

#include "midi/MidiManager.h"
#include "core/Dispatcher.h"
#include "core/SysExWriters.h"
#include "support/FirmwareFixtures.h"
#include "support/SynthReplies.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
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
        // Answers system information requests with this software version.
        FirmwareVersion version{1, 5};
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

    // Declare after the panel's manager and before the panel, so that any
    // transfer has stopped before the observer goes.
    ~FakeSynth()
    {
        shared->alive = false;
        shared->manager.sendObserver = nullptr;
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
    struct Shared : std::enable_shared_from_this<Shared>
    {
        explicit Shared(MidiManager& managerToUse) : manager(managerToUse) {}

        // Any thread that sends, one at a time (the manager holds its send lock).
        void receive(Bytes message)
        {
            const ByteVector bytes(message.begin(), message.end());
            const auto command = bytes.size() > sysex::commandByte ? bytes[sysex::commandByte] : 0;
            std::optional<ByteVector> answer;
            bool isAck = false;
            {
                const std::lock_guard guard(lock);
                log.push_back({bytes, acksHanded.load(), gettid()});
            }
            if (command == command::firmwareStart)
            {
                updating = true;
                updateIndex = 0;
            }
            // A request is answered whatever became of an update: one stopped
            // before its end message leaves the synth waiting for more of it,
            // and it still answers as the instrument and the sim do.
            if (command == command::systemInfoRequest)
                answer = systemInfoReply(behaviour.version);
            else if (updating)
            {
                if (command == command::firmwareEnd)
                    updating = false;
                else if (behaviour.acks)
                {
                    const bool rejected = updateIndex++ == behaviour.rejectAt;
                    answer = firmwareAck(rejected ? behaviour.rejectStatus : 0x00);
                    isAck = true;
                    updating = !rejected;
                }
            }

            if (answer)
                reply(*answer, isAck);
        }

        void reply(const ByteVector& message, bool isAck)
        {
            const int copies = isAck && behaviour.duplicateAcks ? 2 : 1;
            const int delay = isAck ? behaviour.ackDelayMs : 0;
            juce::MessageManager::callAsync(
                // Replies may land after the test has finished with the synth;
                // they keep its state alive and then do nothing.
                [state = shared_from_this(), message, isAck, copies, delay]
                {
                    auto hand = [state, message, isAck, copies]
                    {
                        if (!state->alive)
                            return;
                        for (int i = 0; i < copies; ++i)
                        {
                            if (isAck)
                                ++state->acksHanded;
                            handleAcceptedMessage(state->manager.dispatchTargets(), Bytes(message));
                        }
                    };
                    if (delay > 0)
                        juce::Timer::callAfterDelay(delay, hand);
                    else
                        hand();
                });
        }

        MidiManager& manager;
        Behaviour behaviour;
        bool alive = true; // message thread only
        std::atomic<int> acksHanded{0};
        bool updating = false; // sending threads only, under the manager's send lock
        int updateIndex = 0;
        mutable std::mutex lock;
        std::vector<Received> log;
    };

    std::shared_ptr<Shared> shared;
};

} // namespace quor::fixtures

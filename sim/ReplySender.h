#pragma once

// The simulated synth's one sending thread: whatever drives SimSynth posts its
// responses here, and they leave through the output given, in order and in
// their own time. Each batch waits for its delay from the moment it was
// posted, and each message holds back the next for its sendHold().

#include "core/SysExWriters.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quor::sim
{

class ReplySender
{
public:
    // Called on the sending thread only, one message at a time.
    using Output = std::function<void(Bytes)>;

    ReplySender(Output outputToUse, bool dinPacing);
    ~ReplySender();

    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;

    // Any thread.
    void post(std::vector<ByteVector> messages, std::chrono::microseconds delay, bool burst = false);

    // Waits until everything posted so far has gone out.
    void drain();

    // Drops whatever is still waiting; nothing goes out once it returns.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Item
    {
        Clock::time_point due;
        std::chrono::microseconds hold;
        ByteVector message;
    };

    void run();

    const Output output;
    const bool din;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> queue;
    bool sending = false;
    bool stopping = false;
    std::thread thread; // last: starts once everything above exists
};

} // namespace quor::sim

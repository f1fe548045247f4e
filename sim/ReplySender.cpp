/*
 * Messages pass from any thread through one queue to a single thread that sends them. post()
 * stamps each with a due time and a hold, and run() takes them strictly from the front, so a later
 * batch with a shorter delay still waits its turn. One mutex guards the queue and both flags, and
 * one condition variable wakes the sender as well as drain().
 */
#include "ReplySender.h"

#include "SimSynth.h"

#include <algorithm>
#include <utility>

namespace quor::sim
{

ReplySender::ReplySender(Output outputToUse, bool dinPacing)
    : output(std::move(outputToUse)), din(dinPacing), thread([this] { run(); })
{
}

ReplySender::~ReplySender()
{
    stop();
}

void ReplySender::post(std::vector<ByteVector> messages, std::chrono::microseconds delay, bool burst)
{
    const auto due = Clock::now() + delay;
    {
        const std::lock_guard lock(mutex);
        for (auto& message : messages)
        {
            // Worked out before the push, which moves the message away.
            const auto hold = sendHold(message.size(), din, burst);
            queue.push_back({due, hold, std::move(message)});
        }
    }
    changed.notify_all();
}

void ReplySender::drain()
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return stopping || (queue.empty() && !sending); });
}

void ReplySender::stop()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void ReplySender::run()
{
    auto wireFree = Clock::now();
    std::unique_lock lock(mutex);
    for (;;)
    {
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        // Wakes at the later of the two times: due in 2 ms with the wire free in 10 ms means 10
        // ms.
        if (stopping)
            return;
        // Later posts only append, so the front stays the front while waiting.
        if (changed.wait_until(lock, std::max(queue.front().due, wireFree), [this] { return stopping; }))
            return;
        auto item = std::move(queue.front());
        queue.pop_front();
        sending = true;
        lock.unlock();

        output(Bytes(item.message.data(), item.message.size()));

        lock.lock();
        sending = false;
        wireFree = Clock::now() + item.hold;
        changed.notify_all();
    }
}

} // namespace quor::sim

#pragma once

// The bytes a device's reader thread has taken in, kept in arrival order for
// the test, which reads them from its own thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quor::fixtures
{

class ReceivedBytes
{
public:
    // Room for what a test sends, so that the reader never waits on a growing copy.
    void reserve(std::size_t count)
    {
        const std::lock_guard lock(mutex);
        received.reserve(count);
    }
    void append(const std::uint8_t* data, std::size_t count)
    {
        {
            const std::lock_guard lock(mutex);
            received.insert(received.end(), data, data + count);
        }
        arrived.notify_all();
    }

    std::vector<std::uint8_t> bytes() const
    {
        const std::lock_guard lock(mutex);
        return received;
    }
    std::size_t size() const
    {
        const std::lock_guard lock(mutex);
        return received.size();
    }
    // True once at least count bytes have arrived; wakes as they do.
    bool waitForSize(std::size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return received.size() >= count; });
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<std::uint8_t> received;
};

} // namespace quor::fixtures

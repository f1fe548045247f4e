#pragma once

// The bytes a device's reader thread has taken in, kept in arrival order for
// the test, which reads them from its own thread.

#include "support/WaitUntil.h"

#include <chrono>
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
        const std::lock_guard lock(mutex);
        received.insert(received.end(), data, data + count);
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
    // True once at least count bytes have arrived.
    bool waitForSize(std::size_t count, std::chrono::milliseconds timeout) const
    {
        return waitUntil([&] { return size() >= count; }, timeout);
    }

private:
    mutable std::mutex mutex;
    std::vector<std::uint8_t> received;
};

} // namespace quor::fixtures

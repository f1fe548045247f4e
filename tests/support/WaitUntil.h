#pragma once

// Waiting, without a message loop, for what another thread does.

#include <chrono>
#include <thread>

namespace quor::fixtures
{

// True once condition() holds, false when the time runs out first.
template <typename Condition> bool waitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace quor::fixtures

/*
 * Gives ReplySender a callback that records what goes out, then checks order, delay and stopping.
 * The record is shared with the callback, so both sides take the lock.
 */
#include "ReplySender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace quor;
using namespace quor::sim;

TEST(ReplySender, SendsInOrderOnceDueAndStopDropsWhatWaits)
{
    std::mutex lock;
    std::vector<ByteVector> sent;
    ReplySender sender(
        [&](Bytes message)
        {
            const std::lock_guard guard(lock);
            sent.emplace_back(message.begin(), message.end());
        },
        false);
    const auto sentNow = [&]
    {
        const std::lock_guard guard(lock);
        return sent;
    };

    const auto began = std::chrono::steady_clock::now();
    sender.post({{0x01}, {0x02}}, std::chrono::milliseconds(40));
    sender.post({{0x03}}, std::chrono::microseconds(0));
    sender.drain();
    // Only a lower bound is checked, so a slow machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(40));
    // A later post waits its turn behind an earlier one still due.
    EXPECT_EQ(sentNow(), (std::vector<ByteVector>{{0x01}, {0x02}, {0x03}}));

    // With an hour to wait, a fourth message could come only from stop sending it early.
    sender.post({{0x04}}, std::chrono::hours(1));
    sender.stop();
    EXPECT_EQ(sentNow().size(), 3u) << "sent after the stop";
}

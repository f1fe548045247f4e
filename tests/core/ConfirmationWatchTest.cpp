#include "core/ConfirmationWatch.h"

#include <gtest/gtest.h>

using namespace quor;
using namespace std::chrono_literals;
using State = ConfirmationWatch::State;

namespace
{
const auto t0 = ConfirmationWatch::Clock::time_point() + 1h;
const ConfirmationWatch::Timing timing{3000ms, 60000ms};
} // namespace

// Asked at once, then once per interval, however often the clock is looked at,
// and no more once the asking time is over.
TEST(ConfirmationWatch, AsksAtASteadyIntervalForAWhile)
{
    ConfirmationWatch watch({1, 0x10}, timing, t0);
    int asked = 0;
    for (auto t = t0; t < t0 + 90s; t += 250ms)
        asked += watch.shouldAsk(t);
    EXPECT_EQ(asked, 20); // at 0, 3, ..., 57 s
    EXPECT_FALSE(watch.asking(t0 + 60s));
    EXPECT_EQ(watch.state(), State::waiting);
    // An answer after the asking is over still counts.
    EXPECT_EQ(watch.reply({1, 0x10}), State::confirmed);
}

TEST(ConfirmationWatch, TheAnswerConfirmsOrWarnsAndOnlyConfirmingStopsTheAsking)
{
    ConfirmationWatch watch({1, 0x10}, timing, t0);
    ASSERT_TRUE(watch.shouldAsk(t0));
    EXPECT_EQ(watch.reply({1, 0x05}), State::otherVersion);
    EXPECT_EQ(watch.reported(), (FirmwareVersion{1, 0x05}));
    EXPECT_TRUE(watch.shouldAsk(t0 + 3s)) << "a later answer may still confirm";
    EXPECT_EQ(watch.reply({1, 0x10}), State::confirmed);
    EXPECT_FALSE(watch.shouldAsk(t0 + 6s));
    EXPECT_FALSE(watch.asking(t0 + 6s));
}

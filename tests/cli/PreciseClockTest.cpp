// The pause facility of vandrel-flash: a pause may end late, never early, since the
// instruments depend on the pauses the protocols prescribe.
#include <gtest/gtest.h>

#include <chrono>

#include "PreciseClock.h"

namespace {

TEST(PreciseClockTest, EveryPauseLastsAtLeastItsTime) {
    PreciseClock clock;
    ASSERT_EQ(&CurrentClock(), &clock);
    for (int milliseconds : {0, 1, 2, 2, 2, 2, 2, 5, 2, 2, 20, 2}) {
        const auto start = std::chrono::steady_clock::now();
        SleepMs(milliseconds);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(milliseconds));
    }
}

TEST(PreciseClockTest, GivesBackThePreviousClockAndItsSeconds) {
    Clock& before = CurrentClock();
    {
        PreciseClock clock;
        EXPECT_EQ(&CurrentClock(), &clock);
        EXPECT_NEAR(clock.NowSeconds(), before.NowSeconds(), 1);
    }
    EXPECT_EQ(&CurrentClock(), &before);
}

}  // namespace

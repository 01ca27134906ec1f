#pragma once

#include <cstdint>

#include "Clock.h"

// A clock that stands still until a test moves it; pauses only add up.
class FakeClock : public Clock {
public:
    explicit FakeClock(std::int64_t start) : now(start), previous(InstallClock(this)) {}
    ~FakeClock() override { InstallClock(previous); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::int64_t NowSeconds() override { return now; }
    std::int64_t WallSeconds() override { return now; }
    std::int64_t NowMs() override { return now * 1000 + sleptMs; }
    void SleepMs(int milliseconds) override { sleptMs += milliseconds; }

    std::int64_t now;
    std::int64_t sleptMs = 0;

private:
    Clock* previous;
};

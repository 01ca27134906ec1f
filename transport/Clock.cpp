/*
 * Holds the process-wide clock: a RealClock backed by the steady clock and real sleeps, and a
 * pointer to the clock in use that InstallClock swaps. RealClock's constructor asks for the fine
 * timer once, when the static instance is made. NowMs and WallSeconds here are the defaults every
 * Clock inherits.
 */
#include "Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "ClockPlatform.h"

namespace {

class RealClock : public Clock {
public:
    RealClock() { RequestFineTimer(); }
    // Whole seconds, truncated from NowMs: 1999 ms gives 1.
    std::int64_t NowSeconds() override { return NowMs() / 1000; }
    void SleepMs(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

RealClock realClock;
Clock* current = &realClock;

}  // namespace

std::int64_t Clock::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t Clock::WallSeconds() {
    // std::time counts seconds since 1970, so it can jump when the wall clock is set.
    return static_cast<std::int64_t>(std::time(nullptr));
}

Clock& CurrentClock() {
    return *current;
}

Clock* InstallClock(Clock* clock) {
    Clock* previous = current;
    // The previous clock is returned so the caller can put it back. Passing nullptr returns to
    // realClock.
    current = clock != nullptr ? clock : &realClock;
    return previous;
}

#pragma once

#include <cstdint>

// Every protocol pause and every idle time-out goes through here, so that a test can
// shorten waiting where real-time waits would dominate the suite. Tests that check
// the timing itself keep the real clock.
class Clock {
public:
    virtual ~Clock() = default;
    // Whole seconds from an arbitrary start on a clock that never goes back; the idle
    // time-outs count in these units, so a change of the wall clock (a user, NTP, a
    // daylight-saving error) neither stretches nor cuts them.
    virtual std::int64_t NowSeconds() = 0;
    virtual void SleepMs(int milliseconds) = 0;
    // Milliseconds from an arbitrary start that never goes back; bounded waits measure
    // against it. The default reads the system's steady clock, which suits every clock
    // whose pauses pass real time; a clock whose pauses only add up overrides it.
    virtual std::int64_t NowMs();
    // The wall clock in seconds since 1970, for time stamps only: never for a wait.
    virtual std::int64_t WallSeconds();
};

// The clock in use: the real one unless a test installed another.
Clock& CurrentClock();
// Installs `clock` (not owned) until the returned previous clock is installed again;
// nullptr restores the real clock.
Clock* InstallClock(Clock* clock);

inline std::int64_t NowSeconds() {
    return CurrentClock().NowSeconds();
}
inline std::int64_t NowMs() {
    return CurrentClock().NowMs();
}
inline void SleepMs(int milliseconds) {
    CurrentClock().SleepMs(milliseconds);
}

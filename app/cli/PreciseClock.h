#pragma once

#include <chrono>
#include <cstdint>

#include "Clock.h"

// The pause facility for vandrel-flash: the system wakes a sleeping thread a little late
// (a quarter of a millisecond on a virtual machine), and a whole update adds that up over
// thousands of pauses; a TOVA record alone takes eleven. This clock sleeps until shortly
// before the end of each pause and waits out the rest on the processor, so a pause lasts
// what the protocol prescribes, never less. The margin follows the lateness seen.
// Installed for the lifetime of the object.
class PreciseClock : public Clock {
public:
    PreciseClock();
    ~PreciseClock() override;
    PreciseClock(const PreciseClock&) = delete;
    PreciseClock& operator=(const PreciseClock&) = delete;

    std::int64_t NowSeconds() override;
    void SleepMs(int milliseconds) override;

private:
    using Duration = std::chrono::steady_clock::duration;
    Duration margin;
    Clock* previous;
};

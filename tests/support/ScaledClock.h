#pragma once

#include <cstdint>

#include "Clock.h"

// Shortens every protocol pause by `divisor` while the clock keeps real seconds, so a
// whole update against the simulator runs fast but the idle time-outs still count
// real silence. Installed for the lifetime of the object.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(int divisorIn) : divisor(divisorIn), previous(InstallClock(this)) {}
    ~ScaledClock() override { InstallClock(previous); }
    ScaledClock(const ScaledClock&) = delete;
    ScaledClock& operator=(const ScaledClock&) = delete;

    std::int64_t NowSeconds() override { return previous->NowSeconds(); }
    void SleepMs(int milliseconds) override {
        previous->SleepMs((milliseconds + divisor - 1) / divisor);
    }

private:
    int divisor;
    Clock* previous;
};

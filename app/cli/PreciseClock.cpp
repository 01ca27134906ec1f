#include "PreciseClock.h"

#include <algorithm>
#include <thread>

namespace {

using std::chrono::microseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr microseconds kInitialMargin{300};
constexpr microseconds kMinimumMargin{100};
// Beyond this the wake-up is taken as a busy machine, not as the timer's grain.
constexpr microseconds kMaximumMargin{1000};

}  // namespace

PreciseClock::PreciseClock() : margin(kInitialMargin), previous(InstallClock(this)) {}

PreciseClock::~PreciseClock() {
    InstallClock(previous);
}

std::int64_t PreciseClock::NowSeconds() {
    return previous->NowSeconds();
}

void PreciseClock::SleepMs(int milliseconds) {
    const auto start = SteadyClock::now();
    const auto deadline = start + std::chrono::milliseconds(milliseconds);
    const auto wake = deadline - margin;
    if (wake > start) {
        std::this_thread::sleep_until(wake);
        // Lateness of this wake-up, smoothed; the margin keeps twice that in hand.
        const Duration late = std::max(Duration::zero(), SteadyClock::now() - wake);
        const Duration wanted = std::clamp<Duration>(2 * late, kMinimumMargin, kMaximumMargin);
        margin = (3 * margin + wanted) / 4;
    }
    while (SteadyClock::now() < deadline) {
    }
}

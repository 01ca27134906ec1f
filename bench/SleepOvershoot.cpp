// How late the protocol pauses end on this machine right now: the mean overshoot of 2 ms
// and 50 ms pauses, first with plain sleeps (the real clock, which asks for a fine timer), then
// with the clock that vandrel-flash installs. On a pseudo-terminal the time above the protocol's
// floor is almost all late wake-ups.
//   vandrel-sleep-overshoot   prints: plain 2 ms, plain 50 ms, precise 2 ms, precise 50 ms
#include <chrono>
#include <cstdio>

#include "Clock.h"
#include "PreciseClock.h"

namespace {

double MeanOvershootMs(int milliseconds, int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        SleepMs(milliseconds);
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / count - milliseconds;
}

}  // namespace

int main() {
    const double plainShort = MeanOvershootMs(2, 500);
    const double plainLong = MeanOvershootMs(50, 40);
    PreciseClock clock;
    const double preciseShort = MeanOvershootMs(2, 500);
    const double preciseLong = MeanOvershootMs(50, 40);
    std::printf("%.3f %.3f %.3f %.3f\n", plainShort, plainLong, preciseShort, preciseLong);
    return 0;
}

// How late the protocol pauses end on this machine right now: the mean overshoot of the
// pause facility's 2 ms and 50 ms sleeps, with the same timer settings as vandrel-flash.
// The whole-update benchmark sets its ratio against it: on a pseudo-terminal the time above
// the protocol's floor is almost all late wake-ups.
//   vandrel-sleep-overshoot      prints: overshoot of 2 ms and of 50 ms, in ms
#include <chrono>
#include <cstdio>

#include "Clock.h"
#include "Console.h"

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
    RequestPreciseSleeps();
    const double shortPause = MeanOvershootMs(2, 500);
    const double longPause = MeanOvershootMs(50, 40);
    std::printf("%.3f %.3f\n", shortPause, longPause);
    return 0;
}

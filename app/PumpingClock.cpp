#include "PumpingClock.h"

#include <algorithm>
#include <chrono>

#include "DialogWindow.h"

PumpingClock::PumpingClock(DialogWindow& dialogWindow, std::function<void()> after)
    : window(dialogWindow), afterMessages(std::move(after)), previous(&CurrentClock()) {
    InstallClock(this);
}

PumpingClock::~PumpingClock() {
    InstallClock(previous);
}

std::int64_t PumpingClock::NowSeconds() {
    return previous->NowSeconds();
}

std::int64_t PumpingClock::NowMs() {
    return previous->NowMs();
}

void PumpingClock::HandleMessages() {
    window.PumpWaitingMessages();
    if (afterMessages) {
        afterMessages();
    }
}

void PumpingClock::SleepMs(int milliseconds) {
    if (milliseconds <= 0) {
        HandleMessages();
        previous->SleepMs(milliseconds);
        return;
    }
    // The time spent handling messages counts towards the pause: the pause ends at its
    // deadline, not a round of messages per slice later. A clock in use that runs faster
    // than real time (tests) keeps its own count, so the smaller rest is the one slept.
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    int remaining = milliseconds;
    while (remaining > 0) {
        HandleMessages();
        // Rounded up, so that the pause never ends early.
        const auto untilDeadline =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        const int left = std::min(remaining, static_cast<int>(untilDeadline.count()));
        if (left <= 0) {
            return;
        }
        const int slice = std::min(left, kSliceMs);
        previous->SleepMs(slice);
        remaining = left - slice;
    }
}

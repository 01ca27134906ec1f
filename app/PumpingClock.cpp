#include "PumpingClock.h"

#include <algorithm>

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
    int remaining = milliseconds;
    while (remaining > 0) {
        HandleMessages();
        const int slice = std::min(remaining, kSliceMs);
        previous->SleepMs(slice);
        remaining -= slice;
    }
}

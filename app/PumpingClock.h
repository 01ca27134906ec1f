#pragma once

#include <cstdint>
#include <functional>

#include "Clock.h"

class DialogWindow;

// Keeps the window alive while the update's protocol code pauses on the dialog's own
// thread: every pause is served in slices of at most kSliceMs by the clock that was in
// use before, with the window's waiting messages handled before each slice. The pause
// runs to a deadline that the message handling counts towards, so it never ends early,
// ends late by at most one round of messages, and the bytes on the line keep their
// timing. After each round of messages `afterMessages` runs; it may throw to abandon the
// step that paused. Installed for the lifetime of the object.
class PumpingClock : public Clock {
public:
    static constexpr int kSliceMs = 20;

    PumpingClock(DialogWindow& window, std::function<void()> afterMessages);
    ~PumpingClock() override;
    PumpingClock(const PumpingClock&) = delete;
    PumpingClock& operator=(const PumpingClock&) = delete;

    std::int64_t NowSeconds() override;
    // The clock in use keeps the time: a deadline counted in its milliseconds must pass
    // with its pauses, not with the wall.
    std::int64_t NowMs() override;
    void SleepMs(int milliseconds) override;

private:
    void HandleMessages();

    DialogWindow& window;
    std::function<void()> afterMessages;
    Clock* previous;
};

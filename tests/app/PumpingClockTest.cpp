// The clock that keeps the window alive during a run's pauses.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "PumpingClock.h"
#include "RecordingWindow.h"

namespace {

// Records the pauses it is asked for, and waits them only when told to.
class RecordingClock : public Clock {
public:
    std::int64_t NowSeconds() override { return 1234; }
    std::int64_t NowMs() override { return nowMs; }
    void SleepMs(int milliseconds) override {
        nowMs += milliseconds;
        pauses.push_back(milliseconds);
        if (waits) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        }
    }
    std::vector<int> pauses;
    bool waits = false;
    std::int64_t nowMs = 5000;
};

int Sum(const std::vector<int>& values) {
    int sum = 0;
    for (int value : values) {
        sum += value;
    }
    return sum;
}

class PumpingClockTest : public ::testing::Test {
protected:
    void SetUp() override { previous = InstallClock(&base); }
    void TearDown() override { InstallClock(previous); }

    RecordingClock base;
    Clock* previous = nullptr;
    RecordingWindow window;
};

TEST_F(PumpingClockTest, PauseIsServedWholeInShortSlicesWithMessagesBeforeEach) {
    struct Case {
        int pause;
        std::vector<int> slices;
    };
    const Case cases[] = {
        {50, {20, 20, 10}}, {20, {20}}, {2, {2}}, {41, {20, 20, 1}}, {0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pause);
        base.pauses.clear();
        window.pumpCalls = 0;
        int afterMessages = 0;
        {
            PumpingClock clock(window, [&] { ++afterMessages; });
            EXPECT_EQ(&CurrentClock(), &clock);
            const std::int64_t before = NowMs();
            SleepMs(c.pause);
            EXPECT_EQ(NowSeconds(), 1234);
            // Milliseconds come from the clock in use as well: a deadline in them passes
            // with its pauses (a test's fast clock), never with the wall clock.
            EXPECT_EQ(NowMs() - before, c.pause);
        }
        EXPECT_EQ(&CurrentClock(), &base);
        EXPECT_EQ(base.pauses, c.slices);
        EXPECT_EQ(Sum(base.pauses), c.pause);
        EXPECT_EQ(window.pumpCalls, static_cast<int>(c.slices.size()));
        EXPECT_EQ(afterMessages, window.pumpCalls);
    }
}

// Slow message handling counts towards the pause: the slices slept shrink by the time it
// took, and the pause still lasts its whole length.
TEST_F(PumpingClockTest, MessageHandlingTimeCountsTowardsThePause) {
    static constexpr int kPauseMs = 100;
    static constexpr int kHandlingMs = 30;
    base.waits = true;
    window.onPump = [](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kHandlingMs));
    };
    const auto start = std::chrono::steady_clock::now();
    {
        PumpingClock clock(window, nullptr);
        SleepMs(kPauseMs);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(kPauseMs));
    ASSERT_FALSE(base.pauses.empty());
    // At least the first round of messages came out of the pause.
    EXPECT_LE(Sum(base.pauses), kPauseMs - kHandlingMs);
}

// A step may be abandoned from the message handling: the rest of the pause is not slept,
// and the clock before is back once the pumping clock goes.
TEST_F(PumpingClockTest, ThrowAfterMessagesEndsThePauseAndRestoresTheClock) {
    struct Stop {};
    {
        PumpingClock clock(window, [&] {
            if (window.pumpCalls == 3) {
                throw Stop{};
            }
        });
        EXPECT_THROW(SleepMs(200), Stop);
        EXPECT_EQ(base.pauses, (std::vector<int>{20, 20}));
    }
    EXPECT_EQ(&CurrentClock(), &base);
}

}  // namespace

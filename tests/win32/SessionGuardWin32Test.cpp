// The Windows guard's system calls, recorded: the execution state for every run, and the
// shutdown-block reason when the guard has the dialog's window.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SessionGuardWin32.h"

namespace {

// What the fake calls saw and what they answer; the calls are plain function pointers.
struct Recorded {
    // Each fake appends one line, and the tests compare the whole sequence, so the order of the
    // guard's calls is checked too.
    std::vector<std::string> calls;
    // The reason text from the last ShutdownBlockReasonCreate call.
    std::wstring reason;
    // The answer the fake SetThreadExecutionState gives. A nonzero previous state means success,
    // and the "state refused" case answers 0 to make the guard see a failure.
    EXECUTION_STATE stateAnswer = ES_CONTINUOUS;
    BOOL createAnswer = TRUE;
};
// Global because the fakes are plain function pointers with no context to carry it. Each test
// resets it to Recorded{} before it makes a guard.
Recorded recorded;

// Never used as a real window. The fakes only compare against it, to report "dialog" or "other".
const HWND kWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));

// Eight lowercase hex digits with leading zeros, so Hex(0x1F) gives "0000001f".
std::string Hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", value);
    return text;
}

EXECUTION_STATE WINAPI FakeSetState(EXECUTION_STATE flags) {
    recorded.calls.push_back("SetThreadExecutionState " + Hex(flags));
    return recorded.stateAnswer;
}

BOOL WINAPI FakeCreate(HWND window, LPCWSTR reason) {
    recorded.calls.push_back(std::string("ShutdownBlockReasonCreate") +
                             (window == kWindow ? " dialog" : " other"));
    recorded.reason = reason;
    return recorded.createAnswer;
}

BOOL WINAPI FakeDestroy(HWND window) {
    recorded.calls.push_back(std::string("ShutdownBlockReasonDestroy") +
                             (window == kWindow ? " dialog" : " other"));
    return TRUE;
}

// Positional initialisation, so the order must follow the members of Win32SessionCalls: set state,
// create, destroy.
const Win32SessionCalls kFakes{FakeSetState, FakeCreate, FakeDestroy};
// Built with the same Hex as the fake, so the expected lines match whatever the ES_ constants are.
const std::string kAwake = "SetThreadExecutionState " +
                           Hex(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
const std::string kAsleep = "SetThreadExecutionState " + Hex(ES_CONTINUOUS);

TEST(Win32SessionGuard, HoldAndReleaseMakeAndUndoTheCalls) {
    const struct {
        const char* name;
        bool window;
        EXECUTION_STATE stateAnswer;
        BOOL createAnswer;
        std::vector<std::string> holdCalls;
        std::vector<std::string> releaseCalls;
        const char* holdLine;
    } cases[] = {
        {"dialog", true, ES_CONTINUOUS, TRUE,
         {kAwake, "ShutdownBlockReasonCreate dialog"},
         {kAsleep, "ShutdownBlockReasonDestroy dialog"},
         "session: system and display kept awake; logoff and shutdown wait for the update"},
        {"vandrel-flash", false, ES_CONTINUOUS, TRUE, {kAwake}, {kAsleep},
         "session: system and display kept awake"},
        // What failed is not undone, and the run goes on.
        {"state refused", true, 0, TRUE,
         {kAwake, "ShutdownBlockReasonCreate dialog"},
         {"ShutdownBlockReasonDestroy dialog"},
         "session: the system could not be kept awake"},
        {"reason refused", true, ES_CONTINUOUS, FALSE,
         {kAwake, "ShutdownBlockReasonCreate dialog"}, {kAsleep},
         "session: system and display kept awake; no reason for blocking a shutdown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorded = Recorded{};
        // Set after the reset, so each case decides whether the state call or the reason call
        // reports failure.
        recorded.stateAnswer = c.stateAnswer;
        recorded.createAnswer = c.createAnswer;
        std::unique_ptr<SessionGuard> guard =
            MakeWin32SessionGuard(c.window ? kWindow : nullptr, kFakes);

        const std::string line = guard->Hold("Das Firmware-Update darf nicht unterbrochen werden.");
        // rfind with position 0 is a prefix test: the hold line may go on after the expected text.
        EXPECT_EQ(line.rfind(c.holdLine, 0), 0u) << line;
        EXPECT_EQ(recorded.calls, c.holdCalls);
        if (c.window) {
            // The narrow text given to Hold reaches the system call as the same wide text.
            EXPECT_EQ(recorded.reason, L"Das Firmware-Update darf nicht unterbrochen werden.");
        }

        // Cleared so that only the calls made by Release are compared.
        recorded.calls.clear();
        EXPECT_EQ(guard->Release(), "session: sleep, logoff and shutdown allowed again");
        EXPECT_EQ(recorded.calls, c.releaseCalls);
        // A second Release returns an empty line and makes no calls, so releasing twice undoes
        // nothing twice.
        recorded.calls.clear();
        EXPECT_EQ(guard->Release(), "");
        EXPECT_TRUE(recorded.calls.empty());
    }
}

// Destroying a guard that still holds makes the same calls, in the same order, as Release.
TEST(Win32SessionGuard, DroppedWhileHeldUndoesTheCalls) {
    recorded = Recorded{};
    std::unique_ptr<SessionGuard> guard = MakeWin32SessionGuard(kWindow, kFakes);
    guard->Hold("why");
    recorded.calls.clear();
    guard.reset();
    EXPECT_EQ(recorded.calls,
              (std::vector<std::string>{kAsleep, "ShutdownBlockReasonDestroy dialog"}));
}

// The system's own calls under the system (wine too) keep the run going either way, and
// give back what they took.
TEST(Win32SessionGuard, SystemCallsHoldAndRelease) {
    // Real system calls with no window, so only the execution state is set and the hold line has
    // no shutdown part.
    std::unique_ptr<SessionGuard> guard = MakeSystemSessionGuard();
    EXPECT_EQ(guard->Hold("why"), "session: system and display kept awake");
    EXPECT_EQ(guard->Release(), "session: sleep, logoff and shutdown allowed again");
}

}  // namespace

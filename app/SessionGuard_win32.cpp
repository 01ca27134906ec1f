/*
 * Keeps Windows awake during a run and, when a dialog window is given, registers a shutdown-block
 * reason, all through a Win32SessionCalls table so a test can record the calls in place of the
 * system. MakeSystemSessionGuard supplies the real functions, and MakeWin32SessionGuard accepts
 * any table. Two flags record which of the two parts succeeded, so Release undoes only those parts
 * and returns one combined trace line.
 */
#include <string>

#include "SessionGuardWin32.h"
#include "WideText_win32.h"

namespace {

class Win32Guard : public SessionGuard {
public:
    Win32Guard(HWND dialog, const Win32SessionCalls& systemCalls)
        : window(dialog), calls(systemCalls) {}
    ~Win32Guard() override { Release(); }

    std::string Hold(const std::string& why) override {
        Release();
        std::string line;
        // A zero return means the state was not set, and GetLastError is read at once for the
        // trace line.
        if (calls.setThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED |
                                          ES_DISPLAY_REQUIRED) != 0) {
            awake = true;
            line = "session: system and display kept awake";
        } else {
            line = "session: the system could not be kept awake (error " +
                   std::to_string(GetLastError()) + "); the update goes on";
        }
        // Without a window no reason can be shown, so only the awake part is attempted. Each
        // part's outcome is appended to the same line.
        if (window != nullptr) {
            if (calls.shutdownBlockReasonCreate(window, WideFromUtf8(why).c_str())) {
                reasonGiven = true;
                line += "; logoff and shutdown wait for the update";
            } else {
                line += "; no reason for blocking a shutdown could be given (error " +
                        std::to_string(GetLastError()) + ")";
            }
        }
        return line;
    }

    std::string Release() override {
        // An empty result when nothing is held keeps the destructor and the Release at the start
        // of Hold silent.
        if (!awake && !reasonGiven) {
            return {};
        }
        if (awake) {
            // ES_CONTINUOUS alone clears the system and display requirements set in Hold for this
            // thread.
            calls.setThreadExecutionState(ES_CONTINUOUS);
            awake = false;
        }
        if (reasonGiven) {
            calls.shutdownBlockReasonDestroy(window);
            reasonGiven = false;
        }
        return "session: sleep, logoff and shutdown allowed again";
    }

private:
    HWND window;
    Win32SessionCalls calls;
    bool awake = false;
    bool reasonGiven = false;
};

}  // namespace

Win32SessionCalls SystemSessionCalls() {
    return {SetThreadExecutionState, ShutdownBlockReasonCreate, ShutdownBlockReasonDestroy};
}

std::unique_ptr<SessionGuard> MakeWin32SessionGuard(HWND window, const Win32SessionCalls& calls) {
    return std::make_unique<Win32Guard>(window, calls);
}

std::unique_ptr<SessionGuard> MakeSystemSessionGuard(void* window) {
    return MakeWin32SessionGuard(static_cast<HWND>(window), SystemSessionCalls());
}

#pragma once

#include <windows.h>

#include <memory>

#include "SessionGuard.h"

// The system calls of the Windows guard, replaceable so that a test records them.
struct Win32SessionCalls {
    EXECUTION_STATE(WINAPI* setThreadExecutionState)(EXECUTION_STATE flags);
    BOOL(WINAPI* shutdownBlockReasonCreate)(HWND window, LPCWSTR reason);
    BOOL(WINAPI* shutdownBlockReasonDestroy)(HWND window);
};

// The calls of the system.
Win32SessionCalls SystemSessionCalls();

// Keeps system and display awake on the calling thread while held; with a window, also
// gives Windows the reason to show when the session is to end (the window answers
// WM_QUERYENDSESSION itself).
std::unique_ptr<SessionGuard> MakeWin32SessionGuard(HWND window, const Win32SessionCalls& calls);

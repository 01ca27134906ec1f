#pragma once

#include <functional>
#include <memory>
#include <string>

// Holds off sleep, logoff and shutdown while an update runs: an instrument cut off in the
// middle of one holds no complete firmware. One implementation per platform; the run of
// the dialog's logic decides when it is held, and tests put a recording one in its place.
class SessionGuard {
public:
    virtual ~SessionGuard() = default;

    // Asks the system to hold off sleep, logoff and shutdown; `why` is shown to the user
    // by the system (UTF-8, the user's language). Returns the trace line that says what was
    // taken, or why nothing could be taken: the run goes on either way.
    virtual std::string Hold(const std::string& why) = 0;
    // Gives back what Hold took; the trace line, empty when nothing was held.
    virtual std::string Release() = 0;
};

// The system's guard. `window`: on Windows the dialog's top-level window (an HWND), which
// carries the reason that Windows shows when the session is to end; null for a program
// without one (vandrel-flash). Other platforms do not use it.
std::unique_ptr<SessionGuard> MakeSystemSessionGuard(void* window = nullptr);

// Gives back whatever `guard` (null: none) holds when the scope ends, however it ends; the
// line for the trace goes to `log`.
class SessionRelease {
public:
    SessionRelease(SessionGuard* guard, std::function<void(const std::string&)> log);
    ~SessionRelease();
    SessionRelease(const SessionRelease&) = delete;
    SessionRelease& operator=(const SessionRelease&) = delete;

private:
    SessionGuard* guard;
    std::function<void(const std::string&)> log;
};

/*
 * Gives back a session guard's hold when a scope ends, sending the release's trace line to the log
 * callback.
 */
#include "SessionGuard.h"

#include <utility>

SessionRelease::SessionRelease(SessionGuard* sessionGuard,
                               std::function<void(const std::string&)> logLine)
    : guard(sessionGuard), log(std::move(logLine)) {}

SessionRelease::~SessionRelease() {
    if (!guard) {
        return;
    }
    const std::string line = guard->Release();
    // An empty line means nothing was held, so nothing is logged.
    if (!line.empty()) {
        log(line);
    }
}

#include "SessionGuard.h"

#include <utility>

SessionHold::SessionHold(SessionGuard* sessionGuard, const std::string& why,
                         std::function<void(const std::string&)> logLine)
    : guard(sessionGuard), log(std::move(logLine)) {
    if (guard) {
        log(guard->Hold(why));
    }
}

SessionHold::~SessionHold() {
    if (!guard) {
        return;
    }
    const std::string line = guard->Release();
    if (!line.empty()) {
        log(line);
    }
}

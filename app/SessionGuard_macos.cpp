// An IOKit power assertion keeps the system from idle sleep while held.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

#include <string>

#include "SessionGuard.h"

namespace {

// Tracks one assertion at a time: `held` says whether `assertion` names a live assertion, so the
// destructor and repeated Release calls free it no more than once.
class PowerAssertionGuard : public SessionGuard {
public:
    ~PowerAssertionGuard() override { Release(); }

    // Any earlier assertion is released first, so a second Hold replaces the first rather than
    // stacking. On failure `held` stays false, and the returned line says the run continues
    // without the assertion.
    std::string Hold(const std::string& why) override {
        Release();
        CFStringRef reason =
            CFStringCreateWithCString(kCFAllocatorDefault, why.c_str(), kCFStringEncodingUTF8);
        const IOReturn result = IOPMAssertionCreateWithName(
            kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, reason, &assertion);
        // The name string is released whatever the outcome, and the check keeps CFRelease away
        // from a null reference.
        if (reason) {
            CFRelease(reason);
        }
        if (result != kIOReturnSuccess) {
            return "session: no power assertion could be taken (IOReturn " +
                   std::to_string(result) + "); the update goes on";
        }
        held = true;
        return "session: power assertion taken (no idle sleep)";
    }

    std::string Release() override {
        if (!held) {
            return {};
        }
        IOPMAssertionRelease(assertion);
        held = false;
        return "session: power assertion released";
    }

private:
    IOPMAssertionID assertion = 0;
    bool held = false;
};

}  // namespace

std::unique_ptr<SessionGuard> MakeSystemSessionGuard(void*) {
    return std::make_unique<PowerAssertionGuard>();
}

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "ClockPlatform.h"

void RequestFineTimer() {
#if defined(__linux__)
    // The default timer slack lets every sleep end up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

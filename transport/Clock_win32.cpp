// windows.h first: timeapi.h builds on its types.
#include <windows.h>

#include <timeapi.h>

#include "ClockPlatform.h"

void RequestFineTimer() {
    timeBeginPeriod(1);
}

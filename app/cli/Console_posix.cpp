#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "Console.h"

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

void PrepareConsoleOutput() {}

void RequestPreciseSleeps() {
#if defined(__linux__)
    // The default timer slack lets every sleep end up to 50 us late; a TOVA record
    // takes eleven sleeps.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

#include <signal.h>
#include <unistd.h>

#include "Console.h"

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

void PrepareConsoleOutput() {}

void InstallInterruptHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns EINTR. SA_RESETHAND: a second signal meets
    // the default action and ends the program.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Writing to a closed pipe then fails with EPIPE instead of killing the program in the
    // middle of an update; the update finishes and its end decides the exit status.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

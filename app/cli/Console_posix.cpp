#include <signal.h>
#include <unistd.h>

#include "Console.h"
#include "UpdateEnd.h"

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

void PrepareConsoleOutput() {}

namespace {

void (*interruptHandler)(int) = nullptr;

void EndAtOnce(int) {
    // Only what a signal handler may call: the update is abandoned where it stands.
    ssize_t written = write(STDERR_FILENO, kEndedAtOnceLine, sizeof kEndedAtOnceLine - 1);
    static_cast<void>(written);
    _exit(kExitEndedAtOnce);
}

void OnStopSignal(int signalNumber) {
    // Whichever of the two comes next ends the program: changing only the one that
    // arrived would leave Ctrl-C after a SIGTERM just setting the flag again.
    signal(SIGINT, EndAtOnce);
    signal(SIGTERM, EndAtOnce);
    interruptHandler(signalNumber);
}

}  // namespace

void InstallInterruptHandler(void (*handler)(int)) {
    interruptHandler = handler;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns EINTR. Both signals are masked while the
    // handler runs, so that the second one meets the default action only afterwards.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Writing to a closed pipe then fails with EPIPE instead of killing the program in the
    // middle of an update; the update finishes and its end decides the exit status.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void InstallHangUpHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The serial port's writes must not give up because of a hang-up after the erase.
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

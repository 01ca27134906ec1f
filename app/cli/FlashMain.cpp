// vandrel-flash: the dialog's update procedure on the console.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Console.h"
#include "Cpi_SerialPort.h"
#include "FlashCommandLine.h"
#include "FlashProgram.h"
#include "PreciseClock.h"

namespace {

volatile std::sig_atomic_t interruptSignal = 0;
volatile std::sig_atomic_t hangUpSignal = 0;

void OnInterrupt(int) {
    // The update stops at its next pause; a second signal ends the program at once (the
    // system then closes the port).
    interruptSignal = 1;
}

// Only noted: the update decides whether it still stops (before the erase) or not.
void OnHangUp(int) {
    hangUpSignal = 1;
}

}  // namespace

int main(int argc, char** argv) {
    InstallInterruptHandler(OnInterrupt);
    InstallHangUpHandler(OnHangUp);
    // A write held up by the line gives up at the first signal instead of waiting it out.
    SetSerialInterruptFlag(&interruptSignal);
    PrepareConsoleOutput();
    PreciseClock clock;

    const std::vector<std::string> arguments = CommandLineArguments(argc, argv);
    FlashEnvironment environment(std::cout, std::cerr);
    environment.terminal = StandardOutputIsTerminal();
    environment.language = LanguageFromEnvironment(std::getenv("LC_ALL"),
                                                   std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    environment.interruptRequested = [] { return interruptSignal != 0; };
    environment.hangUpRequested = [] { return hangUpSignal != 0; };
    return RunFlashProgram(arguments, environment);
}

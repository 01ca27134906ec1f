#include <unistd.h>

#include "Console.h"

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

void PrepareConsoleOutput() {}

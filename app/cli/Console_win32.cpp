// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <io.h>
#include <signal.h>
#include <stdio.h>

#include "Console.h"

bool StandardOutputIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

void PrepareConsoleOutput() {
    SetConsoleOutputCP(CP_UTF8);
    // The bar is redrawn with an escape sequence that older consoles only know when asked.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
        SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

void InstallInterruptHandler(void (*handler)(int)) {
    // The C runtime runs the handler on a thread of its own for Ctrl-C and Ctrl-Break and
    // resets it to the default before that, so a second Ctrl-C ends the program.
    signal(SIGINT, handler);
    signal(SIGBREAK, handler);
    signal(SIGTERM, handler);
}

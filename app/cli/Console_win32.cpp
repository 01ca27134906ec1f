// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include <io.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include "Console.h"
#include "UpdateEnd.h"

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

void InstallHangUpHandler(void (*)(int)) {}

namespace {

void (*interruptHandler)(int) = nullptr;

void EndAtOnce(int) {
    _write(2, kEndedAtOnceLine, sizeof kEndedAtOnceLine - 1);
    _exit(kExitEndedAtOnce);
}

void OnStopSignal(int signalNumber) {
    // The C runtime runs this on a thread of its own for Ctrl-C and Ctrl-Break and resets
    // the signal to the default first; the next stop of any kind ends the program.
    signal(SIGINT, EndAtOnce);
    signal(SIGBREAK, EndAtOnce);
    signal(SIGTERM, EndAtOnce);
    interruptHandler(signalNumber);
}

}  // namespace

void InstallInterruptHandler(void (*handler)(int)) {
    interruptHandler = handler;
    signal(SIGINT, OnStopSignal);
    signal(SIGBREAK, OnStopSignal);
    signal(SIGTERM, OnStopSignal);
}

std::vector<std::string> CommandLineArguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        const std::u8string text = std::filesystem::path(wide[i]).u8string();
        arguments.emplace_back(text.begin(), text.end());
    }
    LocalFree(wide);
    return arguments;
}

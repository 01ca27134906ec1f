#pragma once

#include <string>
#include <vector>

// The few console and process settings that differ by platform.
bool StandardOutputIsTerminal();
// Makes the console show the UTF-8 texts (German umlauts) as they are.
void PrepareConsoleOutput();
// Ctrl-C and the request to terminate call `handler` once; the next one ends the program
// at once with kExitEndedAtOnce. Blocking calls are interrupted, not restarted, so the first one always takes
// effect. A closed output stream (a pipe whose reader went) never ends the program.
void InstallInterruptHandler(void (*handler)(int));
// A hang-up of the terminal (SIGHUP) calls `handler` every time and never ends the
// program by itself; blocking calls are restarted. What the program then writes to the
// terminal that has gone fails and is dropped. Nothing happens on Windows.
void InstallHangUpHandler(void (*handler)(int));
// The arguments after the program's name, as UTF-8. On Windows they come from the wide
// command line: the C runtime's argv holds them in the ANSI code page, which cannot name
// a firmware in a folder such as C:\Users\Jürgen on most systems.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

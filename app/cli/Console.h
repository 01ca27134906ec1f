#pragma once

// The few console and process settings that differ by platform.
bool StandardOutputIsTerminal();
// Makes the console show the UTF-8 texts (German umlauts) as they are.
void PrepareConsoleOutput();
// Ctrl-C and the request to terminate call `handler` once; the next one ends the program
// at once. Blocking calls are interrupted, not restarted, so the first one always takes
// effect. A closed output stream (a pipe whose reader went) never ends the program.
void InstallInterruptHandler(void (*handler)(int));

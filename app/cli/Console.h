#pragma once

// The few console and process settings that differ by platform.
bool StandardOutputIsTerminal();
// Makes the console show the UTF-8 texts (German umlauts) as they are.
void PrepareConsoleOutput();
// Asks the system to end sleeps as close to their time as it can: the protocols pause
// after every command, and a whole update adds up every late wake-up.
void RequestPreciseSleeps();

#pragma once

// The few console and process settings that differ by platform.
bool StandardOutputIsTerminal();
// Makes the console show the UTF-8 texts (German umlauts) as they are.
void PrepareConsoleOutput();

#pragma once

#include <functional>
#include <string>

#include "FlashCommandLine.h"
#include "FlashProgram.h"

class ConsoleWindow;
class FirmwareFileWriter;
class kv_M32C87serial;

// The boot loader outside an update: nothing is unlocked, erased or programmed, and every
// end after the speed change brings the boot loader back to 9600 baud.

// --info: connects as an update does and reports the port, family, boot loader version
// and line speed. Returns the exit status.
int ShowBootLoader(const FlashOptions& options, FlashEnvironment& environment);
// --read FILE: connects, passes the ID check and saves the user flash in FILE.
int ReadFlashToFile(const FlashOptions& options, FlashEnvironment& environment);

// Reads the M32C/87 user flash (0xF00000-0xFFFFFF) page by page through a connected,
// ID-checked boot loader and saves the pages with data through `writer`, which is open
// for `file`. `stop` is asked before each page. Returns 0, kExitReadFailed (a page did
// not come whole, or the file could not be written) or kExitInterrupted; the temporary
// file is gone unless the read completed.
int ReadUserFlash(kv_M32C87serial& device, const std::string& bootVersion,
                  FirmwareFileWriter& writer, const std::string& file, ConsoleWindow& window,
                  const std::function<bool()>& stop);

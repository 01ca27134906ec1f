#pragma once

#include "FlashCommandLine.h"
#include "FlashProgram.h"

// --check FIRMWARE: loads and checks the file as an update would, without a port, and
// reports what an update would write and how long it would take. Returns 0, or the
// update's status for an unreadable (3) or invalid (4) firmware.
int CheckFirmwareFile(const FlashOptions& options, FlashEnvironment& environment);

#pragma once

#include <string>

// The trace file is opened for writing and truncated; it must never be a firmware. True
// when `tracePath` names the firmware `firmwarePath` (empty: none), or an existing file
// whose name ends in ".mot" or ".moc" in any letter case.
bool TraceWouldOverwriteFirmware(const std::string& tracePath, const std::string& firmwarePath);

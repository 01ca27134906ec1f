#pragma once

#include <cstddef>
#include <string>

class CVandrelDlg;
class ConsoleWindow;

// How one run of the update procedure ended; each end is its own exit status.
enum class UpdateEnd {
    Completed,           // firmware written, message box of success
    LoadFailed,          // the firmware file could not be read (the loader said why)
    InvalidFirmware,     // the text is no valid or supported firmware
    NoConnection,        // no boot loader answered
    SpeedChangeFailed,   // the boot loader did not take the working speed
    EraseFailed,         // the flash could not be erased
    TransferFailed,      // a line or page was refused, message box of failure
    CommunicationError,  // the port failed during the connected phase
    Unknown,             // none of the above: a fault of this program
};

inline constexpr int kExitUsage = 2;
// The shell's status for a run ended by SIGINT; also used after Ctrl-C was handled.
inline constexpr int kExitInterrupted = 130;

int ExitCode(UpdateEnd end);
// A short English description for the closing line and the usage text.
const char* Describe(UpdateEnd end);

// Reads the end from what the run left behind: the status and erase texts, and the
// message boxes the run showed (those from index `firstBox` of the window's list on).
// The status must have been cleared before the run, so that a load failure, which
// sets no status, can be told apart.
UpdateEnd ClassifyEnd(const CVandrelDlg& dialog, const ConsoleWindow& window, std::size_t firstBox);

#pragma once

#include <string>

class CVandrelDlg;

// How one run of the update procedure ended; each end is its own exit status.
enum class UpdateEnd {
    Completed,             // firmware written, message box of success
    LoadFailed,            // the firmware file could not be read (the loader said why)
    InvalidFirmware,       // the text is no valid or supported firmware
    NoConnection,          // no boot loader answered
    SpeedChangeFailed,     // the boot loader did not take the working speed
    EraseFailed,           // the flash could not be erased
    TransferFailed,        // a line or page was refused, message box of failure
    CommunicationError,    // the port failed during the connected phase
    CancelledBeforeErase,  // Ctrl-C before the erase: the instrument was not changed
    CancelledAfterErase,   // Ctrl-C after the erase: the instrument must be updated again
    WrittenNotVerified,    // Ctrl-C during --verify: every page taken, the read-back stopped
    Unknown,               // none of the above: a fault of this program
};

inline constexpr int kExitUsage = 2;
// The shell's status for a run ended by SIGINT; after Ctrl-C was handled it is used only
// when the instrument was not changed.
inline constexpr int kExitInterrupted = 130;
// A second stop signal ends the program at once, whatever the instrument's state: not 130,
// which promises an unchanged instrument.
inline constexpr int kExitEndedAtOnce = 13;
// What that end prints on the error stream, from the signal handler.
inline constexpr char kEndedAtOnceLine[] =
    "\nvandrel-flash: ended at once by a second stop signal; the instrument's state is "
    "unknown\n";

int ExitCode(UpdateEnd end);
// A short English description for the closing line and the usage text.
const char* Describe(UpdateEnd end);
// The stop (Ctrl-C, SIGTERM) decided this end, rather than a failure or the completion.
bool EndedByStop(UpdateEnd end);

// The end of the dialog's last run.
UpdateEnd ClassifyEnd(const CVandrelDlg& dialog);

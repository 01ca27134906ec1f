/*
 * Maps each way an update ends to its exit status and a short English description, and turns the
 * dialog's last run end into that enum. Statuses 3 to 11 follow the enum's order, while
 * CancelledBeforeErase shares the shell's SIGINT status 130 because the instrument was not
 * changed. Unknown gets 1 and "internal error". ClassifyEnd folds the dialog's InternalError and
 * None into Unknown, so a run that never recorded an end also reports 1.
 */
#include "UpdateEnd.h"

#include <string>

#include "CVandrelDlg.h"

// There is no default case; Unknown and any unlisted value fall through to 1. Statuses 2 and 13
// come from elsewhere, not from this mapping.
int ExitCode(UpdateEnd end) {
    switch (end) {
        case UpdateEnd::Completed:
            return 0;
        case UpdateEnd::LoadFailed:
            return 3;
        case UpdateEnd::InvalidFirmware:
            return 4;
        case UpdateEnd::NoConnection:
            return 5;
        case UpdateEnd::SpeedChangeFailed:
            return 6;
        case UpdateEnd::EraseFailed:
            return 7;
        case UpdateEnd::TransferFailed:
            return 8;
        case UpdateEnd::CommunicationError:
            return 9;
        case UpdateEnd::CancelledAfterErase:
            return 10;
        case UpdateEnd::WrittenNotVerified:
            return 11;
        case UpdateEnd::CancelledBeforeErase:
            // Only a stop before the erase gets 130; stops after the erase get 10 or 11, because
            // they changed the instrument.
            return kExitInterrupted;
        case UpdateEnd::Unknown:
            break;
    }
    return 1;
}

const char* Describe(UpdateEnd end) {
    switch (end) {
        case UpdateEnd::Completed:
            return "update completed";
        case UpdateEnd::LoadFailed:
            return "the firmware file cannot be read";
        case UpdateEnd::InvalidFirmware:
            return "invalid or unsupported firmware";
        case UpdateEnd::NoConnection:
            return "no connection to the boot loader";
        case UpdateEnd::SpeedChangeFailed:
            return "the line speed change failed";
        case UpdateEnd::EraseFailed:
            return "erasing the flash failed";
        case UpdateEnd::TransferFailed:
            return "the transfer failed";
        case UpdateEnd::CommunicationError:
            return "communication error";
        case UpdateEnd::CancelledBeforeErase:
            return "interrupted before the erase; the instrument was not changed";
        case UpdateEnd::CancelledAfterErase:
            return "interrupted after the erase; the instrument must be updated again";
        case UpdateEnd::WrittenNotVerified:
            return "interrupted during the read-back; the firmware was written but not verified";
        case UpdateEnd::Unknown:
            break;
    }
    return "internal error";
}

// True for the three stop ends, whatever their exit status.
bool EndedByStop(UpdateEnd end) {
    return end == UpdateEnd::CancelledBeforeErase || end == UpdateEnd::CancelledAfterErase ||
           end == UpdateEnd::WrittenNotVerified;
}

UpdateEnd ClassifyEnd(const CVandrelDlg& dialog) {
    switch (dialog.runEnd) {
        case CVandrelDlg::RunEnd::Completed:
            return UpdateEnd::Completed;
        case CVandrelDlg::RunEnd::LoadFailed:
            return UpdateEnd::LoadFailed;
        case CVandrelDlg::RunEnd::InvalidFirmware:
            return UpdateEnd::InvalidFirmware;
        case CVandrelDlg::RunEnd::NoConnection:
            return UpdateEnd::NoConnection;
        case CVandrelDlg::RunEnd::SpeedChangeFailed:
            return UpdateEnd::SpeedChangeFailed;
        case CVandrelDlg::RunEnd::EraseFailed:
            return UpdateEnd::EraseFailed;
        case CVandrelDlg::RunEnd::TransferFailed:
            return UpdateEnd::TransferFailed;
        case CVandrelDlg::RunEnd::CommunicationError:
            return UpdateEnd::CommunicationError;
        case CVandrelDlg::RunEnd::CancelledBeforeErase:
            return UpdateEnd::CancelledBeforeErase;
        case CVandrelDlg::RunEnd::CancelledAfterErase:
            return UpdateEnd::CancelledAfterErase;
        case CVandrelDlg::RunEnd::WrittenNotVerified:
            return UpdateEnd::WrittenNotVerified;
        // A run that recorded no end is treated like an internal error.
        case CVandrelDlg::RunEnd::InternalError:
        case CVandrelDlg::RunEnd::None:
            break;
    }
    return UpdateEnd::Unknown;
}

#include "UpdateEnd.h"

#include <string>

#include "CVandrelDlg.h"
#include "ConsoleWindow.h"

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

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
        case UpdateEnd::Unknown:
            break;
    }
    return "internal error";
}

UpdateEnd ClassifyEnd(const CVandrelDlg& dialog, const ConsoleWindow& window,
                      std::size_t firstBox) {
    const std::vector<std::string>& boxes = window.MessageBoxes();
    const bool boxShown = boxes.size() > firstBox;
    const std::string lastBox = boxShown ? boxes.back() : std::string();
    const std::string& status = dialog.statusText;

    if (boxShown && lastBox == dialog.Text(IDS_SUCCESS_BOX) &&
        status == dialog.Text(IDS_COMPLETED)) {
        return UpdateEnd::Completed;
    }
    if (status == dialog.Text(IDS_INVALID_FIRMWARE)) {
        return UpdateEnd::InvalidFirmware;
    }
    if (StartsWith(status, "No connection on <")) {
        return UpdateEnd::NoConnection;
    }
    if (StartsWith(status, "Failed to change baud rate to ")) {
        return UpdateEnd::SpeedChangeFailed;
    }
    if (status == "Error while erasing firmware" && dialog.eraseText == "Error") {
        return UpdateEnd::EraseFailed;
    }
    if (boxShown && lastBox == dialog.Text(IDS_FAILURE_BOX)) {
        return UpdateEnd::TransferFailed;
    }
    // The error guard shows its status text in the box as well.
    if (boxShown && lastBox == status &&
        status.find("> communication error:\n") != std::string::npos) {
        return UpdateEnd::CommunicationError;
    }
    if (boxShown && status.empty() && dialog.firmwareText == nullptr) {
        return UpdateEnd::LoadFailed;
    }
    return UpdateEnd::Unknown;
}

#include "CVandrelDlg.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "Cpi_SerialPort.h"
#include "EmbeddedFirmware.h"
#include "FileOpen.h"
#include "FirmwareImage.h"
#include "FirmwareLoader.h"
#include "FormatText.h"
#include "TraceGuard.h"
#include "TraceLog.h"
#include "kv_M32C87serial.h"
#include "kv_exception.h"

#ifndef VANDREL_USE_EMBEDDED_IMAGE
#define VANDREL_USE_EMBEDDED_IMAGE 1
#endif

namespace {

// The framework's result of a dialog ended by a request to quit.
constexpr int kQuitResult = -1;

bool IsZevrinBrand(char brandLetter) {
    return brandLetter == 'F' || brandLetter == 'X';
}

}  // namespace

CVandrelDlg::CVandrelDlg(DialogWindow& dialogWindow, Language userLanguage,
                         const std::string& commandLineTail)
    : window(dialogWindow),
      language(userLanguage),
      useEmbeddedImage(VANDREL_USE_EMBEDDED_IMAGE != 0),
      portText(LoadString(IDS_AUTO, userLanguage)),
#if VANDREL_USE_EMBEDDED_IMAGE
      embeddedImage(embeddedFirmware),
#else
      // A build that updates from files carries no firmware of its own.
      embeddedImage(nullptr),
#endif
      discoverPorts(DiscoverSerialPorts) {
    if (commandLineTail.empty()) {
        return;
    }
    // Opening the trace truncates the file: a firmware named there (e.g. a file opened
    // with the program from a desktop) would be destroyed.
    if (TraceWouldOverwriteFirmware(commandLineTail, std::string())) {
        startupMessages.push_back(FormatText(Text(IDS_TRACE_IS_FIRMWARE), commandLineTail.c_str()));
        return;
    }
    // A trace file that cannot be opened is treated as no trace at all, after a warning.
    auto log = std::make_unique<TraceLog>(commandLineTail.c_str());
    if (log->IsOpen()) {
        trace = std::move(log);
    } else {
        startupMessages.push_back(
            FormatText(Text(IDS_TRACE_NOT_WRITABLE), commandLineTail.c_str()));
    }
}

CVandrelDlg::~CVandrelDlg() {
    ReleaseRun();
}

bool CVandrelDlg::OnInitDialog() {
    for (const std::string& message : startupMessages) {
        window.MessageBox(message, BoxKind::Warning);
    }
    Refresh();
    window.ProgressSetPos(0);
    statusText.clear();
    versionText.clear();
    eraseText.clear();

    window.ComboResetContent();
    window.ComboAddString(Text(IDS_SELECT));
    window.EnableControl(kIdPortList, false);
    window.ComboSetCurSel(0);
    window.EnableControl(kIdUpdate, false);

    const bool zevrin = IsZevrinBrand(brandLetter);
    window.ShowControl(kIdMorvanlekLogo, !zevrin);
    window.ShowControl(kIdZevrinLogo, zevrin);

    if (useEmbeddedImage) {
        window.ShowControl(kIdBrowse, false);
        window.EnableControl(kIdPath, false);
        // Ends the header text inside the image; the body after the header is untouched.
        embeddedImage[kEmbeddedHeaderLength - 1] = '\0';
        pathText = embeddedImage;
        window.EnableControl(kIdUpdate, true);
        Refresh();
        RemindAndListPorts();
        statusText = Text(IDS_READY);
        Refresh();
    }
    return true;
}

void CVandrelDlg::FillPortList() {
    statusText = Text(IDS_SEARCHING);
    Refresh();
    window.ComboResetContent();
    window.ComboAddString(Text(IDS_AUTO));
    AddDiscoveredPorts();
    // The list shows the port that the next Update uses: the user's pick (or the port
    // that answered last time) while it is still listed, else "Auto" for both.
    int selection = 0;
    if (portText != Text(IDS_AUTO)) {
        const int count = window.ComboGetCount();
        for (int i = 1; i < count && selection == 0; ++i) {
            const std::string entry = window.ComboGetText(i);
            // The name taken from an entry must stand in it: a text without a port name
            // gives back the previous result.
            const std::string name = ExtractComName(entry.c_str());
            if (entry == portText || (name == portText && entry.find(name) != std::string::npos)) {
                selection = i;
            }
        }
        if (selection == 0) {
            portText = Text(IDS_AUTO);
        }
    }
    window.ComboSetCurSel(selection);
    statusText.clear();
    Refresh();
}

UnitType CVandrelDlg::FirmwareUnit() const {
    if (unitOverride) {
        return *unitOverride;
    }
    if (useEmbeddedImage) {
        return UnitTypeFromName(pathText);
    }
    // Folders may carry any name (a backup folder named after another family).
    const std::size_t separator = pathText.find_last_of("/\\");
    return UnitTypeFromName(separator == std::string::npos ? pathText
                                                           : pathText.substr(separator + 1));
}

void CVandrelDlg::AddDiscoveredPorts() {
    std::vector<SSerInfo> ports;
    std::string failure;
    bool failed = false;
    try {
        discoverPorts(ports, false);
    } catch (const std::string& message) {
        failure = message;
        failed = true;
    } catch (const std::exception& error) {
        failure = error.what();
        failed = true;
    }
    // The ports found before a failure are still usable.
    for (const SSerInfo& port : ports) {
        window.ComboAddString(PortListName(port));
    }
    if (failed) {
        window.MessageBox(failure, BoxKind::Error);
    }
}

std::string CVandrelDlg::PortListName(const SSerInfo& port) const {
    // Ours are named in the user's language; the system's own names are shown as given.
    switch (port.kind) {
        case PortKind::Serial:
            return FormatText(Text(IDS_PORT_SERIAL), port.devicePath.c_str());
        case PortKind::UsbSerial:
            return FormatText(Text(IDS_PORT_USB), port.devicePath.c_str());
        case PortKind::Extra:
            return FormatText(Text(IDS_PORT_EXTRA), port.devicePath.c_str());
        case PortKind::System:
            break;
    }
    return port.portName;
}

std::string CVandrelDlg::DeviceErrorText(const kv_exception& error) const {
    return ::DeviceErrorText(error.errorCode, error.message, language);
}

void CVandrelDlg::OnPortSelected(int index) {
    // Toolkits report a cleared list as index -1; only a real entry is a pick. A run
    // rebuilds the list for its search; that is no pick either.
    if (running || index < 0 || index >= window.ComboGetCount()) {
        return;
    }
    portText = window.ComboGetText(index);
}

void CVandrelDlg::OnBrowse() {
    if (running) {
        return;
    }
    const char* filter =
        Text(IsZevrinBrand(brandLetter) ? IDS_FILTER_ZEVRIN : IDS_FILTER_MORVANLEK);
    const std::optional<std::string> chosen = window.FileOpenDialog(filter, "*.mot");
    if (!chosen) {
        return;
    }
    pathText = *chosen;
    Refresh();
    window.EnableControl(kIdUpdate, true);
    RemindAndListPorts();
    statusText = Text(IDS_READY);
    Refresh();
}

void CVandrelDlg::OnPathEdited(const std::string& text) {
    if (useEmbeddedImage || running) {
        return;
    }
    pathEditPending = true;
    typedPath = text;
}

void CVandrelDlg::OnPathCommitted() {
    if (useEmbeddedImage || running || !pathEditPending) {
        return;
    }
    pathEditPending = false;
    pathText = typedPath;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file_open::PathFromUtf8(pathText), error)) {
        window.EnableControl(kIdUpdate, false);
        statusText = FormatText(Text(IDS_FILE_NOT_FOUND), pathText.c_str());
        Refresh();
        return;
    }
    Refresh();
    RemindAndListPorts();
    statusText = Text(IDS_READY);
    Refresh();
}

void CVandrelDlg::OnEnterKey(int focused, bool repeated) {
    // A held key would press again whatever the first press left focused: Cancel once a
    // run has started, Update once a box has closed.
    if (repeated || dialogEnded) {
        return;
    }
    if (running) {
        // Only Cancel is live during a run; Enter presses it only where it has the focus.
        if (focused == kIdCancel) {
            OnCancel();
        }
        return;
    }
    switch (focused) {
        case kIdCancel:
            OnCancel();
            return;
        case kIdBrowse:
            OnBrowse();
            return;
        case kIdPath:
            OnPathCommitted();
            break;
        default:
            break;
    }
    if (window.IsControlEnabled(kIdUpdate)) {
        OnUpdatePressed();
    }
}

void CVandrelDlg::OnUpdatePressed() {
    if (running || dialogEnded) {
        return;
    }
    const int before = window.FocusedControl();
    OnOK();
    // A cancel that was not taken back has ended the dialog (before the erase, after a
    // Yes, or at the run's end).
    if (cancelRequested) {
        dialogEnded = true;
        return;
    }
    if (quitRequested) {
        dialogEnded = true;
        window.EndDialog(kQuitResult);
        return;
    }
    RestoreFocus(before);
}

void CVandrelDlg::RestoreFocus(int before) {
    // Where the user was, so that Enter retries; the run disabled that control and the
    // toolkit moved the focus on, often to Cancel.
    focusingByProgram = true;
    if (before == 0 || !window.FocusControl(before)) {
        if (!window.FocusControl(kIdUpdate)) {
            window.FocusControl(kIdCancel);
        }
    }
    focusingByProgram = false;
}

void CVandrelDlg::OnQuitRequested() {
    if (dialogEnded) {
        return;
    }
    if (running) {
        // The run brings the instrument into a safe state first; OnUpdatePressed ends the
        // dialog when it returns.
        quitRequested = true;
        return;
    }
    dialogEnded = true;
    window.EndDialog(kQuitResult);
}

void CVandrelDlg::OnWindowActivated() {
    activating = true;
}

void CVandrelDlg::OnPortListFocus(bool byUser) {
    // The focus that returns with the window (after a box, another program) or that the
    // program sets is no reason to search again.
    portSearchDue = byUser && !activating && !focusingByProgram && !running;
}

void CVandrelDlg::OnPortListFocusLost() {
    portSearchDue = false;
    portsFresh = false;
}

void CVandrelDlg::OnPortListDropDown() {
    if (running) {
        return;
    }
    // A path typed just before is taken first: the search's refresh would overwrite it.
    if (pathCommitDue) {
        pathCommitDue = false;
        OnPathCommitted();
    }
    // A click that gives the focus and opens the list searches once.
    if (portSearchDue || !portsFresh) {
        FillPortList();
    }
    portSearchDue = false;
    portsFresh = false;
}

void CVandrelDlg::OnPathFocusLost() {
    pathCommitDue = pathEditPending;
}

void CVandrelDlg::OnFocusSettled() {
    activating = false;
    if (pathCommitDue) {
        pathCommitDue = false;
        OnPathCommitted();
    }
    if (portSearchDue) {
        portSearchDue = false;
        FillPortList();
        // The drop-down that may follow needs no second search.
        portsFresh = true;
    }
}

void CVandrelDlg::RemindAndListPorts() {
    window.MessageBox(Text(IDS_CONNECT_REMINDER), BoxKind::Warning);
    window.EnableControl(kIdPortList, true);
    window.EnableControl(kIdUpdate, true);
    FillPortList();
}

void CVandrelDlg::Refresh() {
    // The box shows the path in use again: what was typed is gone.
    pathEditPending = false;
    window.SetControlText(kIdPath, pathText);
    window.SetControlText(kIdStatus, statusText);
    window.SetControlText(kIdVersion, versionText);
    window.SetControlText(kIdErase, eraseText);
    window.SetControlText(kIdBaud, baudText);
}

void CVandrelDlg::ShowMessage(const std::string& text) {
    // The loader's messages: a file that cannot be read or deciphered.
    window.MessageBox(text, BoxKind::Error);
}

void CVandrelDlg::Log(const std::string& text) {
    if (trace) {
        trace->WriteLine(text.c_str());
    }
}

void CVandrelDlg::EnableControls(std::initializer_list<int> ids) {
    for (int id : ids) {
        // The built-in image's name is shown, never edited.
        if (id != kIdPath || !useEmbeddedImage) {
            window.EnableControl(id, true);
        }
    }
}

void CVandrelDlg::ReleaseRun() {
    firmwareText = FirmwareLoader().FreeText(firmwareText);
    image.reset();
    device.reset();
}

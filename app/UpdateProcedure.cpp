// The update procedure of the main dialog: load and check the firmware, find the
// instrument, erase it and transfer the firmware, reporting every stage. The window
// handles its messages in every pause, so Cancel can arrive at any moment; what it does
// depends on whether the erase command has been sent.
#include <cctype>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "CVandrelDlg.h"
#include "Clock.h"
#include "Cpi_SerialPort.h"
#include "EmbeddedFirmware.h"
#include "FirmwareImage.h"
#include "FirmwareLoader.h"
#include "FormatText.h"
#include "PumpingClock.h"
#include "TraceLog.h"
#include "kv_M32C87serial.h"
#include "kv_TOVAserial.h"
#include "kv_exception.h"

namespace {

constexpr int kLineBufferSize = 256;
constexpr int kBootBaudRate = 9600;
constexpr int kTovaBaudRate = 57600;
constexpr int kMeroBaudRate = 57600;
constexpr int kSelkBaudRate = 19200;
constexpr int kPauseBeforeBaudChangeMs = 20;
// The framework's result of a cancelled dialog.
constexpr int kCancelResult = 2;

// Thrown to leave a step before the erase once the user has cancelled.
struct RunCancelled {};

// The M32C/87 erase starts with a clear-status command and its pause, and the erase
// command follows at once. A Cancel in that pause must still keep the erase off the line,
// so the dialog hears of the end of every clear status.
class GatedM32C87serial : public kv_M32C87serial {
public:
    explicit GatedM32C87serial(std::function<void()> after) : afterClearStatus(std::move(after)) {}

    void ClearStatus() override {
        kv_M32C87serial::ClearStatus();
        afterClearStatus();
    }

private:
    std::function<void()> afterClearStatus;
};

bool EqualsIgnoringCase(const std::string& left, const char* right) {
    const std::size_t length = std::strlen(right);
    if (left.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(left[i]);
        const auto b = static_cast<unsigned char>(right[i]);
        if (std::toupper(a) != std::toupper(b)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void CVandrelDlg::OnOK() {
    if (running) {
        return;
    }
    // What a stopped run kept (after a failed erase) goes before a new run begins.
    ReleaseRun();
    // Whatever ends the run, even an exception the run does not handle, ends this too.
    struct RunningFlag {
        explicit RunningFlag(bool& value) : flag(value) { flag = true; }
        ~RunningFlag() { flag = false; }
        bool& flag;
    };
    std::optional<RunningFlag> runningFlag(std::in_place, running);
    // What Run takes of the session is given back once the run has ended, however it ends.
    const SessionRelease sessionRelease(sessionGuard.get(),
                                        [this](const std::string& line) { Log(line); });
    cancelRequested = false;
    stopRequested = false;
    abortablePauses = false;
    speedChanged = false;
    workingRate = 0;
    unlockSent = false;
    allTaken = false;
    stopAfterLastUnit = false;
    verifyStopped = false;
    lastPortTried = 0;
    eraseCommandSent = false;
    runEnd = RunEnd::None;
    phase = Phase::Loading;

    window.EnableControl(kIdUpdate, false);
    window.EnableControl(kIdBrowse, false);
    window.EnableControl(kIdPortList, false);
    window.EnableControl(kIdPath, false);
    // Nothing of the previous run may stand beside this one.
    versionText.clear();
    baudText.clear();
    eraseText.clear();
    window.ProgressSetPos(0);
    Refresh();

    {
        PumpingClock clock(window, [this] {
            if (abortablePauses && stopRequested) {
                throw RunCancelled{};
            }
        });
        try {
            Run();
        } catch (const RunCancelled&) {
            EndCancelledBeforeErase();
        } catch (const std::exception& error) {
            EndUnexpectedly(error.what());
        } catch (...) {
            EndUnexpectedly("unknown exception");
        }
    }
    runningFlag.reset();

    if (runEnd == RunEnd::CancelledBeforeErase || runEnd == RunEnd::CancelledAfterErase ||
        runEnd == RunEnd::WrittenNotVerified || !cancelRequested) {
        return;
    }
    // A cancel that the run could not act on ends the dialog once the run is over.
    Log("vandrelDlg: Cancel takes effect at the end of the run");
    if (device) {
        device->Close();
    }
    window.EndDialog(kCancelResult);
}

void CVandrelDlg::Run() {
    const std::size_t dot = pathText.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : pathText.substr(dot);
    const UnitType unit = FirmwareUnit();
    runUnit = unit;
    Log(FormatText("vandrelDlg: Unit = %d", static_cast<int>(unit)));

    FirmwareLoader loader(this, LoaderTextsFor(language));
    if (useEmbeddedImage) {
        firmwareText = loader.LoadEmbedded(embeddedImage + kEmbeddedHeaderLength);
    } else {
        firmwareText = loader.LoadFile(pathText.c_str(), EqualsIgnoringCase(extension, ".MOC"),
                                       brandLetter == 'X');
    }
    if (firmwareText == nullptr) {
        // The loader has shown why; the user may pick another firmware or retry.
        runEnd = RunEnd::LoadFailed;
        EnableControls({kIdPortList, kIdUpdate, kIdBrowse, kIdPath});
        return;
    }

    window.ProgressSetPos(0);
    image = std::make_unique<FirmwareImage>(firmwareText, loader.size, kPageSize);
    // A text without data records (empty, or only header and end records) would pass the
    // check, erase the instrument, write nothing and report success.
    const int validated = image->Validate(FirmwareImage::LineLimitFor(unit));
    if (validated != 0 || image->dataRecordCount == 0) {
        runEnd = RunEnd::InvalidFirmware;
        statusText = InvalidFirmwareText(language, validated, image->lineCount);
        Refresh();
        ReleaseRun();
        Log(statusText);
        return;
    }

    // From the first byte sent, sleep, logoff and shutdown wait for the end of the run.
    if (sessionGuard) {
        Log(sessionGuard->Hold(Text(IDS_SESSION_HOLD_REASON)));
    }
    // Until the speed change nothing that the instrument keeps is sent: a cancel may
    // end any pause at once.
    abortablePauses = true;
    // A Cancel given while the firmware was loaded waits in the queue: it stops the run
    // before the first port is opened.
    window.PumpWaitingMessages();
    StopPointBeforeErase();
    std::vector<std::string> searchFailures;
    const bool searched = portText == Text(IDS_AUTO);
    if (searched) {
        SetPhase(Phase::Search);
        searchFailures = SearchPorts();
    }
    StopPointBeforeErase();

    SetPhase(Phase::Connect);
    // "Auto" with no port listed names no port: a bare word would otherwise be taken for a
    // device of that name.
    const std::string name =
        portText == Text(IDS_AUTO) ? std::string() : ExtractComName(portText.c_str());
    Log(FormatText("vandrelDlg: Open final port '%s'", name.c_str()));
    // After a search that found nothing, the last port tried is tried once more with the
    // firmware's own protocol. Its failure goes to the status and the trace only: the one
    // box lists the search's failures, which name every port tried.
    std::string finalFailure;
    const bool quiet = searched && !searchFailures.empty();
    const bool noPortListed = searched && window.ComboGetCount() <= 1;
    if (!ConnectDevice(name, trace.get(), unit, quiet || noPortListed ? &finalFailure : nullptr)) {
        runEnd = RunEnd::NoConnection;
        ReleaseRun();
        EnableControls({kIdPortList, kIdUpdate, kIdBrowse, kIdPath});
        statusText = FormatText(Text(IDS_NO_CONNECTION), portText.c_str(), name.c_str());
        Log(statusText);
        if (searched) {
            // The list shows "Auto" again, and the next Update searches again.
            portText = Text(IDS_AUTO);
            window.ComboSetCurSel(0);
        }
        Refresh();
        StopPointBeforeErase();
        if (noPortListed) {
            window.MessageBox(Text(IDS_NO_PORT_LISTED), BoxKind::Error);
        } else if (quiet) {
            std::string lines;
            for (const std::string& failure : searchFailures) {
                lines += (lines.empty() ? "" : "\n") + failure;
            }
            window.MessageBox(FormatText(Text(IDS_NO_PORT_ANSWERED), lines.c_str()),
                              BoxKind::Error);
        }
        return;
    }
    if (searched && !searchFailures.empty()) {
        // No probe answered, the final connection on the last port tried did: the next
        // Update goes to that port, and the list shows it.
        window.ComboSetCurSel(lastPortTried);
    }
    StopPointBeforeErase();

    try {
        if (!PrepareDevice(unit)) {
            return;
        }
        int failure = 0;
        if (!StopPointAfterErase()) {
            failure = unit == TOVA ? TransferLines() : TransferPages();
        } else if (unit != TOVA) {
            // Straight to the lock and the boot speed of the failure path.
            failure = TransferPages();
        }
        NoteStopAfterLastUnit();
        SetPhase(Phase::Close);
        device->Close();
        if (verifyStopped) {
            runEnd = RunEnd::WrittenNotVerified;
            statusText = Text(IDS_WRITTEN_NOT_VERIFIED);
            Log(statusText);
            eraseText = Text(IDS_UPDATED);
            Refresh();
            window.MessageBox(statusText, BoxKind::Warning);
        } else if (stopRequested && failure == 0) {
            // A stop that arrives after a failure (during the final lock) leaves the
            // failure as the run's end: it happened first and says more.
            runEnd = RunEnd::CancelledAfterErase;
            Log("vandrelDlg: Update cancelled after the erase");
            eraseText = Text(IDS_FAILED);
            Refresh();
            window.MessageBox(Text(IDS_CANCELLED_ERASED), BoxKind::Warning);
        } else if (failure == 0) {
            runEnd = RunEnd::Completed;
            window.MessageBox(Text(IDS_SUCCESS_BOX), BoxKind::Information);
            statusText = Text(IDS_COMPLETED);
            Log(statusText);
            Refresh();
        } else {
            runEnd = RunEnd::TransferFailed;
            window.MessageBox(FailureText(Text(IDS_FAILURE_BOX)), BoxKind::Error);
        }
    } catch (const kv_exception& error) {
        runEnd = RunEnd::CommunicationError;
        const std::string failure = FormatText(Text(IDS_COMMUNICATION_ERROR), portText.c_str(),
                                               DeviceErrorText(error).c_str());
        statusText = failure;
        Log(statusText);
        Refresh();
        RestoreBootLoader();
        statusText = failure;
        if (EraseSent()) {
            eraseText = Text(IDS_FAILED);
        }
        Refresh();
        if (device) {
            device->Close();
        }
        window.MessageBox(FailureText(failure), BoxKind::Error);
        ReleaseRun();
        EnableControls({kIdPortList, kIdPath, kIdUpdate, kIdBrowse});
        return;
    }

    Log("vandrelDlg: Close and exit");
    ReleaseRun();
    if (runEnd == RunEnd::CancelledAfterErase || runEnd == RunEnd::WrittenNotVerified) {
        window.EndDialog(kCancelResult);
        return;
    }
    eraseText = Text(runEnd == RunEnd::Completed ? IDS_UPDATED : IDS_FAILED);
    EnableControls({kIdPath, kIdPortList, kIdBrowse, kIdUpdate});
    Refresh();
}

void CVandrelDlg::SetPhase(Phase next) {
    phase = next;
}

bool CVandrelDlg::EraseSent() const {
    return phase > Phase::Erase || (phase == Phase::Erase && eraseCommandSent);
}

namespace {

const char* PhaseName(int phase) {
    static const char* const kNames[] = {"loading",     "port search", "connection", "speed change",
                                         "version",     "unlock",      "ID check",   "erase",
                                         "preparation", "transfer",    "locking",    "closing"};
    return kNames[phase];
}

}  // namespace

void CVandrelDlg::OnCancel() {
    if (!running) {
        // After a failed erase the device is still held: it goes with the dialog.
        if (device) {
            device->Close();
        }
        window.EndDialog(kCancelResult);
        return;
    }
    if (cancelRequested) {
        return;
    }
    cancelRequested = true;
    Log(FormatText("vandrelDlg: Cancel requested during the %s",
                   PhaseName(static_cast<int>(phase))));
    // Before the erase nothing is at stake; after it the user is asked first, between two
    // pages or records.
    if (!EraseSent()) {
        stopRequested = true;
    }
    AcknowledgeStop();
}

void CVandrelDlg::RequestStop() {
    if (!running || stopRequested) {
        return;
    }
    if (!cancelRequested) {
        Log(FormatText("vandrelDlg: Stop requested during the %s",
                       PhaseName(static_cast<int>(phase))));
    }
    cancelRequested = true;
    stopRequested = true;
    AcknowledgeStop();
}

void CVandrelDlg::AcknowledgeStop() {
    int text = IDS_CANCELLING;
    if (allTaken && verifyAfterWrite && runUnit != TOVA && phase == Phase::Transfer) {
        // The read-back stops after the page it reads.
        text = IDS_STOP_AFTER_PAGE;
    } else if (allTaken) {
        text = IDS_STOP_AFTER_LAST;
    } else if (phase == Phase::Erase && EraseSent()) {
        text = IDS_STOP_AFTER_ERASE;
    } else if (phase == Phase::Prepare || phase == Phase::Transfer) {
        text = runUnit == TOVA ? IDS_STOP_AFTER_RECORD : IDS_STOP_AFTER_PAGE;
    } else if (phase > Phase::Transfer) {
        // Locking and closing run to their end anyway.
        return;
    }
    if (statusText != Text(text)) {
        statusBeforeStop = statusText;
        statusText = Text(text);
        Refresh();
    }
}

void CVandrelDlg::NoteStopAfterLastUnit() {
    if (!allTaken || stopAfterLastUnit || !(cancelRequested || stopRequested)) {
        return;
    }
    stopAfterLastUnit = true;
    // Nothing is left to stop: the update ends as completed (after the read-back, when one
    // was asked for, the read-back is what the stop ends).
    stopRequested = false;
    if (verifyAfterWrite && runUnit != TOVA) {
        verifyStopped = true;
    }
    Log(runUnit == TOVA ? "vandrelDlg: Stop came after the last record was taken"
                        : "vandrelDlg: Stop came after the last page was taken");
    if (!verifyStopped) {
        statusText = Text(IDS_STOP_AFTER_LAST);
        Refresh();
    }
}

void CVandrelDlg::OnHangUp() {
    if (!running) {
        return;
    }
    if (EraseSent()) {
        Log(FormatText("vandrelDlg: Hang-up during the %s ignored: the update runs to its end",
                       PhaseName(static_cast<int>(phase))));
        return;
    }
    Log(FormatText("vandrelDlg: Hang-up during the %s: the update stops",
                   PhaseName(static_cast<int>(phase))));
    RequestStop();
}

void CVandrelDlg::StopPointBeforeErase() {
    if (stopRequested) {
        throw RunCancelled{};
    }
}

bool CVandrelDlg::StopPointAfterErase() {
    if (allTaken) {
        NoteStopAfterLastUnit();
        return false;
    }
    if (cancelRequested && !stopRequested) {
        const bool stop = window.AskYesNo(Text(IDS_CANCEL_QUESTION));
        Log(stop ? "vandrelDlg: Cancel confirmed after the erase"
                 : "vandrelDlg: Cancel declined, the update goes on");
        if (stop) {
            stopRequested = true;
        } else {
            cancelRequested = false;
            if (statusText == Text(IDS_STOP_AFTER_PAGE) ||
                statusText == Text(IDS_STOP_AFTER_RECORD) ||
                statusText == Text(IDS_STOP_AFTER_ERASE)) {
                statusText = statusBeforeStop;
                Refresh();
            }
        }
    }
    if (stopRequested && statusText != Text(IDS_CANCELLING)) {
        statusText = Text(IDS_CANCELLING);
        Refresh();
    }
    return stopRequested;
}

void CVandrelDlg::EndCancelledBeforeErase() {
    abortablePauses = false;
    runEnd = RunEnd::CancelledBeforeErase;
    Log(FormatText("vandrelDlg: Update cancelled during the %s, before the erase",
                   PhaseName(static_cast<int>(phase))));
    statusText = Text(IDS_CANCELLING);
    Refresh();
    if (device) {
        // As after a failed transfer: the boot loader must be found at 9600 again.
        RestoreBootLoader();
        statusText = Text(IDS_CANCELLING);
        Refresh();
        device->Close();
    }
    ReleaseRun();
    window.MessageBox(Text(IDS_CANCELLED_UNCHANGED), BoxKind::Information);
    window.EndDialog(kCancelResult);
}

void CVandrelDlg::RestoreBootLoader() {
    if (!device) {
        return;
    }
    try {
        if (unlockSent) {
            statusText = Text(IDS_LOCKING);
            Refresh();
            Log("vandrelDlg: Lock again");
            device->Lock(true);
            unlockSent = false;
        }
        if (speedChanged) {
            // The port may still be at 9600 when the change failed half-way: the return
            // starts at the working speed, where the boot loader may be.
            Log("vandrelDlg: Back to 9600 Baud");
            device->SetBaudRate(workingRate, 0);
            const bool answered = device->ChangeBaudRate(kBootBaudRate);
            // The loader takes B0 whether or not its echo comes back.
            speedChanged = false;
            if (answered) {
                baudText = Text(IDS_BAUD_9600);
                Refresh();
            }
        }
    } catch (const kv_exception& error) {
        // The line no longer answers: nothing more can be done for the boot loader.
        Log(std::string("vandrelDlg: No answer while restoring the boot loader: ") + error.message);
    }
}

std::string CVandrelDlg::FailureText(const std::string& text) const {
    if (!EraseSent()) {
        return text;
    }
    return text + "\n" + Text(IDS_MUST_UPDATE_AGAIN);
}

void CVandrelDlg::EndUnexpectedly(const std::string& what) {
    abortablePauses = false;
    runEnd = RunEnd::InternalError;
    const std::string failure = FormatText(Text(IDS_RUN_FAILED), what.c_str());
    Log(failure);
    RestoreBootLoader();
    if (device) {
        device->Close();
    }
    ReleaseRun();
    statusText = failure;
    eraseText = Text(IDS_FAILED);
    Refresh();
    window.MessageBox(FailureText(failure), BoxKind::Error);
    EnableControls({kIdPortList, kIdPath, kIdUpdate, kIdBrowse});
}

std::vector<std::string> CVandrelDlg::SearchPorts() {
    Log("vandrelDlg: Port AUTO selected, trying different Ports");
    FillPortList();
    const int count = window.ComboGetCount();
    Log("vandrelDlg: Trying COM ports");
    std::vector<std::string> failures;
    for (int i = 1; i < count; ++i) {
        // A Cancel that waits in the queue keeps the next port closed.
        window.PumpWaitingMessages();
        StopPointBeforeErase();
        lastPortTried = i;
        portText = window.ComboGetText(i);
        statusText = FormatText(Text(IDS_TRYING), portText.c_str());
        Refresh();
        const std::string name = ExtractComName(portText.c_str());
        Log(FormatText("vandrelDlg: Trying '%s'", name.c_str()));
        // Every probe speaks the M32C/87 boot protocol at 9600 baud, whatever the
        // firmware's family: that is how the instruments answer when switched off.
        std::string failure;
        if (ConnectDevice(name, trace.get(), MERO, &failure)) {
            CloseDevice();
            window.ComboSetCurSel(i);
            Log(FormatText("vandrelDlg: Selected Port '%s'", name.c_str()));
            return {};
        }
        failures.push_back(failure);
    }
    return failures;
}

bool CVandrelDlg::ConnectDevice(const std::string& portName, TraceLog* traceLog, UnitType unit,
                                std::string* failure) {
    if (unit == TOVA) {
        device = std::make_unique<kv_TOVAserial>();
    } else {
        device = std::make_unique<GatedM32C87serial>([this] {
            if (phase == Phase::Erase && !eraseCommandSent) {
                // The gate: a Cancel still waiting in the queue keeps the erase off the line.
                window.PumpWaitingMessages();
                StopPointBeforeErase();
                eraseCommandSent = true;
            }
        });
    }
    device->trace = traceLog;
    // A port that fails during the search is reported in the status and the trace.
    const auto reportQuietly = [&](const std::string& text) {
        *failure = text;
        statusText = text;
        Log(text);
        Refresh();
    };

    try {
        device->SetUnit(unit);
        std::strncpy(device->deviceName, portName.c_str(), sizeof device->deviceName - 1);
        device->deviceName[sizeof device->deviceName - 1] = '\0';
        device->SetLineSettings(unit == TOVA ? kTovaBaudRate : kBootBaudRate, 0, 8, 1, false);
        device->Open();

        if (!device->InitializeUnit()) {
            statusText = Text(IDS_INIT_ERROR);
            Refresh();
            if (failure != nullptr) {
                reportQuietly(FormatText(Text(IDS_PORT_NO_ANSWER), portText.c_str()));
            }
            CloseDevice();
            return false;
        }
        statusText = Text(IDS_CONNECTING);
        Refresh();
        if (!device->SendBaudRateCommand(kBootBaudRate)) {
            if (failure != nullptr) {
                reportQuietly(FormatText(Text(IDS_PORT_NO_ANSWER), portText.c_str()));
            }
            CloseDevice();
            return false;
        }
        portText = portName;
        return true;
    } catch (const kv_exception& error) {
        if (failure != nullptr) {
            reportQuietly(FormatText(Text(IDS_PORT_FAILED), portText.c_str(),
                                     DeviceErrorText(error).c_str()));
        } else {
            statusText = FormatText(Text(IDS_COMMUNICATION_ERROR), portText.c_str(),
                                    DeviceErrorText(error).c_str());
            window.MessageBox(statusText, BoxKind::Error);
            Refresh();
        }
        CloseDevice();
        return false;
    } catch (const RunCancelled&) {
        CloseDevice();
        throw;
    }
}

void CVandrelDlg::CloseDevice() {
    device->Close();
    device.reset();
}

bool CVandrelDlg::PrepareDevice(UnitType unit) {
    SetPhase(Phase::SpeedChange);
    statusText = Text(IDS_CHANGE_BAUD);
    Refresh();
    if (unit != TOVA) {
        SleepMs(kPauseBeforeBaudChangeMs);
    }
    StopPointBeforeErase();
    // From the speed change on every step runs to its end: a cancel takes effect
    // between steps, with the boot loader in a known state.
    abortablePauses = false;
    Log("vandrelDlg: Change Baud Rate");
    const int rate = unit == SELK ? kSelkBaudRate : kMeroBaudRate;
    Log(FormatText("vandrelDlg: Change Baud rate to '%d'", rate));
    workingRate = rate;
    speedChanged = unit != TOVA;
    if (!device->ChangeBaudRate(rate)) {
        runEnd = RunEnd::SpeedChangeFailed;
        const std::string failure = FormatText(Text(IDS_BAUD_FAILED), rate);
        statusText = failure;
        Log(statusText);
        Refresh();
        RestoreBootLoader();
        device->Close();
        ReleaseRun();
        statusText = failure;
        Refresh();
        EnableControls({kIdPortList, kIdUpdate, kIdBrowse, kIdPath});
        return false;
    }
    baudText = Text(unit == SELK ? IDS_BAUD_19200 : IDS_BAUD_57600);
    Refresh();
    StopPointBeforeErase();

    SetPhase(Phase::Version);
    Log("vandrelDlg: Get Version");
    versionText = device->GetVersion();
    Refresh();
    StopPointBeforeErase();

    SetPhase(Phase::Unlock);
    statusText = Text(IDS_UNLOCKING);
    Refresh();
    Log("vandrelDlg: Lock");
    // The TOVA loader has no lock bits.
    unlockSent = unit != TOVA;
    device->Lock(false);
    StopPointBeforeErase();

    SetPhase(Phase::IdCheck);
    statusText = Text(IDS_CHECK_ID);
    Refresh();
    Log("vandrelDlg: Check ID");
    device->CheckID();
    StopPointBeforeErase();
    if (beforeErase && !beforeErase()) {
        Log("vandrelDlg: Erase refused before it began");
        stopRequested = true;
        StopPointBeforeErase();
    }

    SetPhase(Phase::Unlock);
    statusText = Text(IDS_ERASING);
    Refresh();
    Log("vandrelDlg: Erase Firmware");
    device->Lock(false);
    // The gate before the erase command: a Cancel still waiting in the queue stops here.
    window.PumpWaitingMessages();
    StopPointBeforeErase();
    SetPhase(Phase::Erase);
    // The TOVA erase command is the first thing Erase() sends; the M32C/87 one follows
    // a clear status, and the device reports when it goes out.
    eraseCommandSent = unit == TOVA;
    const int erased = device->Erase();
    SetPhase(Phase::Prepare);
    if (erased != 0) {
        runEnd = RunEnd::EraseFailed;
        statusText = Text(IDS_ERASE_FAILED);
        eraseText = Text(IDS_ERASE_ERROR);
        Log(statusText);
        Refresh();
        // A cancel during the erase changes nothing here: the loader is locked and back at
        // 9600 either way, and the user may retry at once.
        RestoreBootLoader();
        device->Close();
        ReleaseRun();
        statusText = Text(IDS_ERASE_FAILED);
        Refresh();
        window.MessageBox(Text(IDS_ERASE_FAILED_BOX), BoxKind::Error);
        EnableControls({kIdPortList, kIdUpdate, kIdBrowse, kIdPath});
        return false;
    }
    statusText = Text(IDS_ERASED_STATUS);
    eraseText = Text(IDS_ERASED);
    Log(statusText);
    Refresh();
    return true;
}

int CVandrelDlg::TransferLines() {
    SetPhase(Phase::Transfer);
    Log("vandrelDlg: TOVA mode");
    Log("vandrelDlg: SetRange");
    // One step per record sent: the bar is full exactly at the last one.
    window.ProgressSetRange(0, image->lineCount);
    window.ProgressSetStep(1);
    statusText = Text(IDS_LOADING);
    Refresh();
    Log("vandrelDlg: Start loading");

    int failure = 0;
    int count = 0;
    char line[kLineBufferSize];
    bool restart = true;
    for (;;) {
        const int length = image->ReadLine(line, kLineBufferSize, restart);
        restart = false;
        if (length <= 0) {
            break;
        }
        window.PumpWaitingMessages();
        if (StopPointAfterErase()) {
            break;
        }
        ++count;
        failure = device->WriteRecord(line, length);
        if (failure != 0) {
            statusText =
                std::string(Text(IDS_UPLOAD_ERROR)) + FormatText("[ %d / %d]", failure, count);
            Log(statusText);
            Refresh();
            break;
        }
        if (count >= image->lineCount) {
            allTaken = true;
        }
        eraseText = std::to_string(count);
        Refresh();
        window.ProgressStepIt();
    }
    Log("vandrelDlg: Loading ended");
    if (failure == 0 && !stopRequested) {
        window.ProgressSetPos(image->lineCount);
    }
    return failure;
}

int CVandrelDlg::TransferPages() {
    SetPhase(Phase::Transfer);
    Log("vandrelDlg: MC32C87 mode");
    int failure = 0;
    int dataPages = 0;
    if (!stopRequested) {
        statusText = Text(IDS_PREPARE);
        Refresh();
        Log("vandrelDlg: Start Processing");
        int parsed = 0;
        while ((parsed = image->ParseNextRecord()) == 0) {
            window.PumpWaitingMessages();
            if (StopPointAfterErase()) {
                break;
            }
        }
        if (parsed < 0) {
            // No page memory: nothing may be programmed, and the run must not look good.
            failure = 1;
            statusText = Text(IDS_PREPARE_FAILED);
            Log(statusText);
            Refresh();
        }
    }
    if (failure == 0 && !stopRequested) {
        statusText = Text(IDS_LOADING);
        Refresh();
        // The bar and the counter measure the pages that are written: blank pages are
        // passed over in no time.
        int address = 0;
        int lastDataPage = -1;
        for (int i = 0;; ++i) {
            const unsigned char* page = image->GetPage(i, address);
            if (page == nullptr) {
                break;
            }
            if (image->PageHasData(page)) {
                ++dataPages;
                lastDataPage = i;
            }
        }
        window.ProgressSetRange(0, dataPages);
        window.ProgressSetStep(1);
        int written = 0;
        for (int i = 0;; ++i) {
            const unsigned char* page = image->GetPage(i, address);
            if (page == nullptr) {
                break;
            }
            if (image->PageHasData(page)) {
                eraseText = std::to_string(written + 1);
                Refresh();
                if (!device->ProgramPage(address, reinterpret_cast<const char*>(page), kPageSize)) {
                    ++failure;
                    statusText = Text(IDS_UPLOAD_ERROR);
                    Refresh();
                    break;
                }
                ++written;
                allTaken = i == lastDataPage;
                window.ProgressStepIt();
            }
            window.PumpWaitingMessages();
            if (StopPointAfterErase()) {
                break;
            }
        }
    }

    NoteStopAfterLastUnit();
    if (failure == 0 && !stopRequested && verifyAfterWrite && !verifyStopped) {
        failure = VerifyPages();
    }
    Log("vandrelDlg: Finished");
    if (failure == 0 && !stopRequested) {
        statusText = Text(IDS_LOADED);
        Refresh();
    }
    // Locked again and back at the boot speed whatever happened, so that the next run
    // finds the boot loader as after a reset.
    SetPhase(Phase::Lock);
    const std::string outcome = statusText;
    statusText = Text(IDS_LOCKING);
    Refresh();
    device->Lock(true);
    unlockSent = false;
    if (device->ChangeBaudRate(kBootBaudRate)) {
        baudText = Text(IDS_BAUD_9600);
        Refresh();
    }
    // Taken or not, B0 went out at the working speed.
    speedChanged = false;
    if (failure != 0 || stopRequested || verifyStopped) {
        statusText = outcome;
        Refresh();
    } else {
        window.ProgressSetPos(dataPages);
    }
    return failure;
}

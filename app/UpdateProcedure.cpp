// The update procedure of the main dialog: load and check the firmware, find the
// instrument, erase it and transfer the firmware, reporting every stage.
#include <cctype>
#include <cstring>
#include <string>

#include "CVandrelDlg.h"
#include "Clock.h"
#include "Cpi_SerialPort.h"
#include "EmbeddedFirmware.h"
#include "FirmwareImage.h"
#include "FirmwareLoader.h"
#include "FormatText.h"
#include "TraceLog.h"
#include "kv_M32C87serial.h"
#include "kv_TOVAserial.h"
#include "kv_exception.h"

namespace {

constexpr int kPageSize = 256;
constexpr int kTopAddress = 0xFFFFFF;
constexpr int kLineBufferSize = 256;
constexpr int kBootBaudRate = 9600;
constexpr int kTovaBaudRate = 57600;
constexpr int kMeroBaudRate = 57600;
constexpr int kSelkBaudRate = 19200;
constexpr int kPauseBeforeBaudChangeMs = 20;

constexpr const char* kCommunicationError = "<%s> communication error:\nError: %s";
constexpr const char* kEraseFailed = "Error while erasing firmware";
constexpr const char* kPrepareFailed = "Failed to prepare the firmware: out of memory";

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
    // What a stopped run kept (after a failed erase) goes before a new run begins.
    ReleaseRun();

    window.EnableControl(kIdUpdate, false);
    window.EnableControl(kIdBrowse, false);
    window.EnableControl(kIdPortList, false);
    window.EnableControl(kIdPath, false);

    const std::size_t dot = pathText.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : pathText.substr(dot);
    const UnitType unit = UnitTypeFromName(pathText);
    Log(FormatText("vandrelDlg: Unit = %d", static_cast<int>(unit)));

    FirmwareLoader loader(this);
    if (useEmbeddedImage) {
        firmwareText = loader.LoadEmbedded(embeddedImage + kEmbeddedHeaderLength);
    } else {
        firmwareText = loader.LoadFile(pathText.c_str(), EqualsIgnoringCase(extension, ".MOC"),
                                       brandLetter == 'X');
    }
    if (firmwareText == nullptr) {
        // The loader has shown why; the user may pick another firmware or retry.
        EnableControls({kIdPortList, kIdUpdate, kIdBrowse, kIdPath});
        return;
    }

    window.ProgressSetPos(0);
    image = std::make_unique<FirmwareImage>(firmwareText, loader.size, kPageSize);
    // A text without data records (empty, or only header and end records) would pass the
    // check, erase the instrument, write nothing and report success.
    if (image->Validate(FirmwareImage::LineLimitFor(unit)) != 0 || image->dataRecordCount == 0) {
        statusText = Text(IDS_INVALID_FIRMWARE);
        Refresh();
        ReleaseRun();
        Log(statusText);
        return;
    }

    if (portText == Text(IDS_AUTO)) {
        SearchPorts();
    }

    const std::string name = ExtractComName(portText.c_str());
    Log(FormatText("vandrelDlg: Open final port '%s'", name.c_str()));
    if (!ConnectDevice(name, trace.get(), unit)) {
        ReleaseRun();
        EnableControls({kIdPortList, kIdUpdate, kIdBrowse, kIdPath});
        statusText = FormatText("No connection on <%s>,(%s)", portText.c_str(), name.c_str());
        Log(statusText);
        Refresh();
        return;
    }

    try {
        if (!PrepareDevice(unit)) {
            return;
        }
        const int failure = unit == TOVA ? TransferLines() : TransferPages();
        device->Close();
        if (failure == 0) {
            window.MessageBox(Text(IDS_SUCCESS_BOX));
            statusText = Text(IDS_COMPLETED);
            Log(statusText);
            Refresh();
        } else {
            window.MessageBox(Text(IDS_FAILURE_BOX));
        }
    } catch (const kv_exception& error) {
        statusText = FormatText(kCommunicationError, portText.c_str(), error.message);
        Log(statusText);
        window.MessageBox(statusText);
        Refresh();
        if (device) {
            device->Close();
        }
        ReleaseRun();
        EnableControls({kIdPortList, kIdPath, kIdUpdate, kIdBrowse});
        return;
    }

    Log("vandrelDlg: Close and exit");
    ReleaseRun();
    eraseText = Text(IDS_UPDATED);
    EnableControls({kIdPath, kIdPortList, kIdBrowse, kIdUpdate});
    Refresh();
}

void CVandrelDlg::SearchPorts() {
    Log("vandrelDlg: Port AUTO selected, trying different Ports");
    FillPortList();
    const int count = window.ComboGetCount();
    Log("vandrelDlg: Trying COM ports");
    for (int i = 1; i < count; ++i) {
        portText = window.ComboGetText(i);
        statusText = FormatText(Text(IDS_TRYING), portText.c_str());
        Refresh();
        const std::string name = ExtractComName(portText.c_str());
        Log(FormatText("vandrelDlg: Trying '%s'", name.c_str()));
        // Every probe speaks the M32C/87 boot protocol at 9600 baud, whatever the
        // firmware's family: that is how the instruments answer when switched off.
        if (ConnectDevice(name, trace.get(), MERO)) {
            device->Close();
            device.reset();
            window.ComboSetCurSel(i);
            Log(FormatText("vandrelDlg: Selected Port '%s'", name.c_str()));
            break;
        }
    }
}

bool CVandrelDlg::ConnectDevice(const std::string& portName, TraceLog* traceLog, UnitType unit) {
    if (unit == TOVA) {
        device = std::make_unique<kv_TOVAserial>();
    } else {
        device = std::make_unique<kv_M32C87serial>();
    }
    device->trace = traceLog;

    try {
        device->SetUnit(unit);
        std::strncpy(device->deviceName, portName.c_str(), sizeof device->deviceName - 1);
        device->deviceName[sizeof device->deviceName - 1] = '\0';
        device->SetLineSettings(unit == TOVA ? kTovaBaudRate : kBootBaudRate, 0, 8, 1, false);
        device->Open();

        if (!device->InitializeUnit()) {
            statusText = Text(IDS_INIT_ERROR);
            Refresh();
            device->Close();
            device.reset();
            return false;
        }
        statusText = Text(IDS_CONNECTING);
        Refresh();
        if (!device->SendBaudRateCommand(kBootBaudRate)) {
            device->Close();
            device.reset();
            return false;
        }
        portText = portName;
        return true;
    } catch (const kv_exception& error) {
        statusText = FormatText(kCommunicationError, portText.c_str(), error.message);
        window.MessageBox(statusText);
        Refresh();
        device->Close();
        device.reset();
        return false;
    }
}

bool CVandrelDlg::PrepareDevice(UnitType unit) {
    statusText = Text(IDS_CHANGE_BAUD);
    Refresh();
    if (unit != TOVA) {
        SleepMs(kPauseBeforeBaudChangeMs);
    }
    Log("vandrelDlg: Change Baud Rate");
    const int rate = unit == SELK ? kSelkBaudRate : kMeroBaudRate;
    Log(FormatText("vandrelDlg: Change Baud rate to '%d'", rate));
    if (!device->ChangeBaudRate(rate)) {
        device->Close();
        ReleaseRun();
        statusText = FormatText("Failed to change baud rate to %d", rate);
        Log(statusText);
        Refresh();
        EnableControls({kIdPortList, kIdUpdate, kIdBrowse, kIdPath});
        return false;
    }
    baudText = Text(unit == SELK ? IDS_BAUD_19200 : IDS_BAUD_57600);
    Refresh();

    Log("vandrelDlg: Get Version");
    versionText = device->GetVersion();
    Refresh();

    statusText = Text(IDS_UNLOCKING);
    Refresh();
    Log("vandrelDlg: Lock");
    device->Lock(false);

    statusText = Text(IDS_CHECK_ID);
    Refresh();
    Log("vandrelDlg: Check ID");
    device->CheckID();

    statusText = Text(IDS_ERASING);
    Refresh();
    Log("vandrelDlg: Erase Firmware");
    device->Lock(false);
    if (device->Erase() != 0) {
        // The device stays open and the controls disabled: only Cancel leads on.
        statusText = kEraseFailed;
        eraseText = "Error";
        Log(statusText);
        Refresh();
        return false;
    }
    statusText = Text(IDS_ERASED_STATUS);
    eraseText = Text(IDS_ERASED);
    Log(statusText);
    Refresh();
    return true;
}

int CVandrelDlg::TransferLines() {
    Log("vandrelDlg: TOVA mode");
    Log("vandrelDlg: SetRange");
    window.ProgressSetRange(0, image->lineCount - 2);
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
        ++count;
        failure = device->WriteRecord(line, length);
        if (failure != 0) {
            statusText =
                std::string(Text(IDS_UPLOAD_ERROR)) + FormatText("[ %d / %d]", failure, count);
            Log(statusText);
            Refresh();
            break;
        }
        eraseText = std::to_string(count);
        Refresh();
        window.ProgressStepIt();
    }
    Log("vandrelDlg: Loading ended");
    if (failure == 0) {
        window.ProgressSetPos(image->lineCount - 2);
    }
    return failure;
}

int CVandrelDlg::TransferPages() {
    Log("vandrelDlg: MC32C87 mode");
    statusText = Text(IDS_PREPARE);
    Refresh();
    Log("vandrelDlg: Start Processing");
    int parsed = 0;
    while ((parsed = image->ParseNextRecord()) == 0) {
        window.PumpWaitingMessages();
    }

    int failure = 0;
    int pages = 0;
    if (parsed < 0) {
        // No page memory: nothing may be programmed, and the run must not look good.
        failure = 1;
        statusText = kPrepareFailed;
        Log(statusText);
        Refresh();
    } else {
        statusText = Text(IDS_LOADING);
        Refresh();
        pages = (kTopAddress - image->baseAddress) / kPageSize;
        window.ProgressSetRange(0, pages + 2);
        window.ProgressSetStep(1);
        for (int i = 0;; ++i) {
            int address = 0;
            const unsigned char* page = image->GetPage(i, address);
            if (page == nullptr) {
                break;
            }
            eraseText = std::to_string(i + 1);
            Refresh();
            if (image->PageHasData(page) &&
                !device->ProgramPage(address, reinterpret_cast<const char*>(page), kPageSize)) {
                ++failure;
                statusText = Text(IDS_UPLOAD_ERROR);
                Refresh();
                break;
            }
            window.PumpWaitingMessages();
            window.ProgressStepIt();
        }
    }

    if (failure == 0 && verifyAfterWrite) {
        failure = VerifyPages();
    }
    Log("vandrelDlg: Finished");
    if (failure == 0) {
        statusText = Text(IDS_LOADED);
        Refresh();
    }
    statusText = Text(IDS_LOCKING);
    Refresh();
    device->Lock(true);
    if (device->ChangeBaudRate(kBootBaudRate)) {
        baudText = Text(IDS_BAUD_9600);
        Refresh();
    }
    if (failure == 0) {
        window.ProgressSetPos(pages + 2);
    }
    return failure;
}

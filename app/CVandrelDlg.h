#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "DialogWindow.h"
#include "MessageSink.h"
#include "SerialDiscovery.h"
#include "Strings.h"
#include "UnitType.h"

class FirmwareImage;
class TraceLog;
class kv_M32C87serial;

// The main dialog's logic and the update procedure, behind the DialogWindow interface.
// The window toolkit calls the handlers; the handlers drive the window through it.
class CVandrelDlg : public MessageSink {
public:
    using PortDiscovery = std::function<void(std::vector<SSerInfo>&, bool)>;

    // `commandLineTail` names the trace file when it is not empty.
    CVandrelDlg(DialogWindow& window, Language language, const std::string& commandLineTail);
    ~CVandrelDlg() override;
    CVandrelDlg(const CVandrelDlg&) = delete;
    CVandrelDlg& operator=(const CVandrelDlg&) = delete;

    bool OnInitDialog();
    void OnOK();
    void OnCancel();
    void OnBrowse();
    void OnPortSelected(int index);
    void OnPathEdited();
    void FillPortList();
    void AddDiscoveredPorts();
    bool ConnectDevice(const std::string& portName, TraceLog* traceLog, UnitType unit);

    // Copies the five bound texts into their controls.
    void Refresh();
    void ShowMessage(const std::string& text) override;
    const char* Text(int id) const { return LoadString(id, language); }

    DialogWindow& window;
    Language language;

    bool useEmbeddedImage;
    std::unique_ptr<TraceLog> trace;
    std::string pathText;
    std::string statusText;
    std::string versionText;
    std::string eraseText;
    std::string baudText;
    char brandLetter = 0;
    char* firmwareText = nullptr;
    std::unique_ptr<kv_M32C87serial> device;
    std::string portText;
    // The checked firmware of a run; kept with `firmwareText` and `device` after a
    // failed erase until the dialog goes.
    std::unique_ptr<FirmwareImage> image;

    // The built-in image (header, body, NUL); replaceable so tests can build in a
    // small firmware.
    char* embeddedImage;
    // Port discovery; replaceable so tests can offer their own ports.
    PortDiscovery discoverPorts;
    // M32C/87: read every programmed page back before locking (vandrel-flash --verify).
    bool verifyAfterWrite = false;

private:
    void Log(const std::string& text);
    void EnableControls(std::initializer_list<int> ids);
    void SearchPorts();
    // The reminder to connect the switched-off instrument, then the fresh port list.
    void RemindAndListPorts();
    // Speed change, version, unlock, ID check and erase; false when the run ended there.
    bool PrepareDevice(UnitType unit);
    // The two transfers; each returns the run's failure value (0 = good).
    int TransferLines();
    int TransferPages();
    // Compares every page with data with what the instrument reads back; 1 at the first
    // difference, 0 when all match.
    int VerifyPages();
    // Releases the firmware text, the image and the device of a run.
    void ReleaseRun();
};

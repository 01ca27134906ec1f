#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DialogWindow.h"
#include "MessageSink.h"
#include "SerialDiscovery.h"
#include "SessionGuard.h"
#include "Strings.h"
#include "UnitType.h"

class FirmwareImage;
class TraceLog;
class kv_M32C87serial;
class kv_exception;

// The main dialog's logic and the update procedure, behind the DialogWindow interface.
// The window toolkit calls the handlers; the handlers drive the window through it.
class CVandrelDlg : public MessageSink {
public:
    using PortDiscovery = std::function<void(std::vector<SSerInfo>&, bool)>;

    // The M32C/87 page: the image is cut into these, and each is programmed and read whole.
    static constexpr int kPageSize = 256;

    // How the last run ended; None before the first.
    enum class RunEnd {
        None,
        LoadFailed,
        InvalidFirmware,
        NoConnection,
        SpeedChangeFailed,
        EraseFailed,
        TransferFailed,
        CommunicationError,
        Completed,
        CancelledBeforeErase,  // the instrument was not changed
        CancelledAfterErase,   // the instrument must be updated again
        WrittenNotVerified,    // every page taken; the read-back was stopped
        InternalError,         // an exception that no step expected
    };

    // `commandLineTail` names the trace file when it is not empty.
    CVandrelDlg(DialogWindow& window, Language language, const std::string& commandLineTail);
    ~CVandrelDlg() override;
    CVandrelDlg(const CVandrelDlg&) = delete;
    CVandrelDlg& operator=(const CVandrelDlg&) = delete;

    // Shows the start-up warnings (a trace file that is not used) before anything else,
    // then prepares the controls. The front-end calls it once the window exists, before
    // it is shown.
    bool OnInitDialog();
    // The update. Runs on the front-end's thread and handles window messages during
    // every pause (PumpWaitingMessages), so OnCancel can arrive inside it.
    void OnOK();
    // Cancel, Escape and the close box. Outside a run it ends the dialog at once; during
    // a run it asks the run to stop (after the erase: a Yes/No question first), and the
    // run ends the dialog when it has brought the instrument into a safe state.
    void OnCancel();
    // A cancel without the question (Ctrl-C in vandrel-flash): during a run the run stops
    // as after a Yes; outside a run nothing happens.
    void RequestStop();
    // The terminal of vandrel-flash hung up. Before the erase the run stops as after
    // RequestStop; after it the run goes on to its end, since a stop would leave the
    // instrument without a complete firmware. The trace records which.
    void OnHangUp();
    void OnBrowse();
    void OnPortSelected(int index);
    // The user changed the path box's text by typing (`text` is the box's new text);
    // called for every change. Only notes the edit: the text counts once it is committed.
    void OnPathEdited(const std::string& text);
    // The typed text becomes the firmware path (file mode only), when there is one since
    // the last commit. Shows the connect reminder at most once per edit; Update is enabled
    // only when the path names an existing file.
    void OnPathCommitted();

    // Keyboard and focus events that the front-ends report; the logic decides what they
    // mean. Handlers named "...Focus..." only note the event, since no box may open inside
    // a focus change: the front-end calls OnFocusSettled once the notification has
    // returned, and the work (a commit, a search) happens there.
    //
    // Enter (Return or the keypad's Enter), with `focused` holding the focus; `repeated`
    // for the repeats of a key held down, which press nothing.
    void OnEnterKey(int focused, bool repeated);
    // The Update button was pressed: the update, then the focus back where it was.
    void OnUpdatePressed();
    // A request to end the program other than Cancel (the application or the session
    // quitting). During a run it waits for the run's end.
    void OnQuitRequested();
    void OnWindowActivated();
    // `byUser`: a click, Tab or shortcut as far as the toolkit tells; the focus that comes
    // back with the window's activation or that the program sets never counts.
    void OnPortListFocus(bool byUser);
    void OnPortListFocusLost();
    // The port list's drop-down opens: the user looks for a port, so the list is fresh.
    void OnPortListDropDown();
    void OnPathFocusLost();
    void OnFocusSettled();
    bool IsRunning() const { return running; }
    void FillPortList();
    void AddDiscoveredPorts();
    // A port-list entry: the discovery's name, or ours in the user's language.
    std::string PortListName(const SSerInfo& port) const;
    // A device error's text for a box or the status, in the user's language.
    std::string DeviceErrorText(const kv_exception& error) const;
    // `failure`: when given, a port that fails is reported there (and in the status and
    // the trace) instead of in a message box, as the port search wants it.
    bool ConnectDevice(const std::string& portName, TraceLog* traceLog, UnitType unit,
                       std::string* failure = nullptr);
    // The family of the firmware: from the file's name (not its folders), or from the
    // built-in image's header.
    UnitType FirmwareUnit() const;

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
    // Held for the whole of a run; replaceable (a front-end's window, a test's recorder,
    // null for none).
    std::unique_ptr<SessionGuard> sessionGuard = MakeSystemSessionGuard();
    // M32C/87: read every programmed page back before locking (vandrel-flash --verify).
    bool verifyAfterWrite = false;
    // The family chosen by the user (vandrel-flash --unit) instead of the file's name.
    std::optional<UnitType> unitOverride;
    // Called after the ID check, before the erase; false refuses the erase and the run
    // ends with the instrument unchanged (vandrel-flash --backup that failed).
    std::function<bool()> beforeErase;

    // Boxes that OnInitDialog shows first (e.g. a trace file that is not used).
    std::vector<std::string> startupMessages;
    RunEnd runEnd = RunEnd::None;

private:
    // Where a run stands, for the cancel rules and the trace.
    enum class Phase {
        Loading,
        Search,
        Connect,
        SpeedChange,
        Version,
        Unlock,
        IdCheck,
        Erase,
        Prepare,
        Transfer,
        Lock,
        Close,
    };

    void Log(const std::string& text);
    void EnableControls(std::initializer_list<int> ids);
    void SetPhase(Phase next);
    bool EraseSent() const;
    // The run's steps after the controls are disabled; OnOK adds the cancel handling.
    void Run();
    // Before the erase: ends the step under way when a stop has been asked for.
    void StopPointBeforeErase();
    // After the erase: asks the question of a pending cancel; true when the run must stop.
    bool StopPointAfterErase();
    void EndCancelledBeforeErase();
    // An exception that no step handles: the failure path, with what it says.
    void EndUnexpectedly(const std::string& what);
    // Cancel and Ctrl-C are answered at once in the status: what happens next, and when.
    void AcknowledgeStop();
    // Once every page or record is taken a stop has nothing left to stop: it is noted,
    // and the update completes.
    void NoteStopAfterLastUnit();
    // The failure path's return of the boot loader to the state after a reset, as far as
    // the line still answers: locked again once the unlock went out, and back at 9600
    // baud once the speed change went out.
    void RestoreBootLoader();
    // A failure box's text; after the erase it adds that the instrument must be updated
    // again.
    std::string FailureText(const std::string& text) const;
    // The port search; the failures of the ports tried, one line each.
    std::vector<std::string> SearchPorts();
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
    // Closes and drops the device of a connection that is not used further.
    void CloseDevice();
    // Releases the firmware text, the image and the device of a run.
    void ReleaseRun();

    bool running = false;
    // Keyboard and focus state of the front-ends' events.
    bool pathEditPending = false;
    std::string typedPath;
    bool pathCommitDue = false;
    bool portSearchDue = false;
    bool portsFresh = false;
    bool activating = false;
    bool focusingByProgram = false;
    bool quitRequested = false;
    bool dialogEnded = false;
    void RestoreFocus(int before);
    Phase phase = Phase::Loading;
    // The user asked to cancel (a question after the erase may still be open) ...
    bool cancelRequested = false;
    // ... and the run is to stop.
    bool stopRequested = false;
    // Pauses may be abandoned: nothing that the instrument keeps has been sent.
    bool abortablePauses = false;
    // The erase command is on the line (the phase alone does not tell: the M32C/87 erase
    // begins with a clear status and its pause).
    bool eraseCommandSent = false;
    // The boot loader may run at the working speed (the change went out, answered or
    // not) and must be brought back to 9600.
    bool speedChanged = false;
    int workingRate = 0;
    // The unlock went out: the lock bits are to be enabled again at the end.
    bool unlockSent = false;
    UnitType runUnit = MERO;
    // Every page or record has been taken by the instrument.
    bool allTaken = false;
    // A stop came after that point; with --verify it ends the read-back.
    bool stopAfterLastUnit = false;
    // The read-back was stopped before it had compared every page.
    bool verifyStopped = false;
    // The status before a cancel was acknowledged, for a No to the question.
    std::string statusBeforeStop;
    // The port search: the list index of the last port tried (0: none).
    int lastPortTried = 0;
};

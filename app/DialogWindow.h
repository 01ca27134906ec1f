#pragma once

#include <optional>
#include <string>

// Control ids of the main dialog (template 102).
enum ControlId : int {
    kIdUpdate = 1,
    kIdCancel = 2,
    kIdZevrinLogo = 129,
    kIdPath = 1000,
    kIdBrowse = 1001,
    kIdPortList = 1002,
    kIdProgress = 1003,
    kIdStatus = 1004,
    kIdVersion = 1005,
    kIdBaud = 1007,
    kIdErase = 1008,
    kIdMorvanlekLogo = 1009,
};

// What a message box tells, shown by its icon: a success or plain news, something to
// heed before going on, a failure.
enum class BoxKind { Information, Warning, Error };

// The narrow set of window operations that the dialog's logic and the update
// procedure use. The Qt dialog is one implementation, a recording window in the tests
// another, a console for the command-line updater a third. Texts are UTF-8.
class DialogWindow {
public:
    virtual ~DialogWindow() = default;

    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual bool IsControlEnabled(int id) = 0;
    // The control that holds the keyboard focus, 0 when none of the dialog's does.
    virtual int FocusedControl() = 0;
    // Moves the keyboard focus to the control; false when it cannot take it (disabled or
    // hidden). A focus set this way is no user's move.
    virtual bool FocusControl(int id) = 0;

    // The port list (combo box 1002).
    virtual void ComboResetContent() = 0;
    virtual void ComboAddString(const std::string& text) = 0;
    virtual void ComboSetCurSel(int index) = 0;
    virtual int ComboGetCount() = 0;
    virtual std::string ComboGetText(int index) = 0;

    // The progress bar (1003).
    virtual void ProgressSetRange(int lower, int upper) = 0;
    virtual void ProgressSetStep(int step) = 0;
    virtual void ProgressSetPos(int position) = 0;
    virtual void ProgressStepIt() = 0;

    // A message box with an OK button and the icon of its kind; returns when the user has
    // dismissed it. The front-end gives it the dialog's caption and centres it on the
    // dialog, or on the screen while the dialog is not shown yet (the reminder of
    // start-up).
    virtual void MessageBox(const std::string& text, BoxKind kind) = 0;
    // A question with the buttons Yes and No, No being the default (Enter, Escape and
    // the close box answer No). Returns true only for Yes. Asked during a run, so the
    // front-end shows it modally over the dialog as it shows MessageBox.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The file-open dialog. `filter` uses the "desc|pattern|...||" notation.
    virtual std::optional<std::string> FileOpenDialog(const std::string& filter,
                                                      const std::string& defaultExtension) = 0;
    // Handles the window messages that are waiting and returns at once (never waits for
    // one). During a run it is called in every pause, in slices of at most about 20 ms,
    // and between the lines or pages of a transfer, so it must repaint, let the window
    // be moved, and deliver Cancel, Escape and the close box to CVandrelDlg::OnCancel.
    // Returns true when a request to quit was among them; the front-end hands such a
    // request to CVandrelDlg::OnQuitRequested, which ends the dialog once the run has
    // returned.
    virtual bool PumpWaitingMessages() = 0;
    // Ends the modal dialog with the given result. May be called from inside a handler
    // (OnOK ends the dialog after a cancelled run, OnCancel otherwise); the front-end
    // closes the window when that handler has returned. Cancel, Escape and the close box
    // never close the window themselves: they only call OnCancel, which decides.
    virtual void EndDialog(int result) = 0;
};

#pragma once

#include "Win32.h"

#include <memory>
#include <optional>
#include <string>

#include "CVandrelDlg.h"
#include "DialogWindow.h"

// The main dialog on plain Win32: dialog template 102 of the user's language, run
// modally. It owns the dialog's logic, forwards the controls' commands to its handlers
// and carries out the window operations that the logic asks for.
class Win32DialogWindow : public DialogWindow {
public:
    // `commandLineTail` names the trace file when not empty.
    Win32DialogWindow(HINSTANCE instance, Language language, const std::string& commandLineTail);
    ~Win32DialogWindow() override;
    Win32DialogWindow(const Win32DialogWindow&) = delete;
    Win32DialogWindow& operator=(const Win32DialogWindow&) = delete;

    CVandrelDlg& Logic() { return *logic; }
    // Runs the dialog modally; returns the result given to EndDialog.
    INT_PTR RunModal();

    void SetControlText(int id, const std::string& text) override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void ComboResetContent() override;
    void ComboAddString(const std::string& text) override;
    void ComboSetCurSel(int index) override;
    int ComboGetCount() override;
    std::string ComboGetText(int index) override;
    void ProgressSetRange(int lower, int upper) override;
    void ProgressSetStep(int step) override;
    void ProgressSetPos(int position) override;
    void ProgressStepIt() override;
    void MessageBox(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> FileOpenDialog(const std::string& filter,
                                              const std::string& defaultExtension) override;
    bool PumpWaitingMessages() override;
    void EndDialog(int result) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam);
    void OnCommand(int id, int code);
    // Runs a handler of the logic; nothing may be thrown through the window procedure.
    template <typename Handler>
    void Forward(Handler handler);
    HWND Control(int id) const { return GetDlgItem(window, id); }
    std::wstring PathBoxText() const;
    // Enter in the path box: takes a typed path, else acts as in any other control.
    void OnPathEnter();
    static LRESULT CALLBACK PathBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR data);
    // A box owned by the dialog, with the dialog's caption, centred on the dialog once it
    // is shown and on the screen before.
    int ShowBox(const std::string& text, UINT type);
    static LRESULT CALLBACK CenterBoxHook(int code, WPARAM wParam, LPARAM lParam);

    HINSTANCE instance;
    Language language;
    HWND window = nullptr;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    // Set while the program itself writes the path box, whose change notification is
    // only the user's typing.
    bool settingPath = false;
    // The user has typed into the path box since its text was last taken.
    bool pathEdited = false;
    // The port list was rediscovered on getting the focus; the popup that the same click
    // opens needs no second search.
    bool portsFreshForPopup = false;
    // The focus that the dialog manager gives at start and hands back on activation (after
    // a box, after another program) is no click of the user's: it does not search the
    // ports again. Cleared by a posted message once that focus change is through.
    bool systemFocus = false;
    // A request to quit that arrived during a run; it ends the dialog once the run is over.
    bool quitPending = false;
    int quitCode = 0;
    std::unique_ptr<CVandrelDlg> logic;
};

#pragma once

#include "Win32.h"

#include <map>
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
    bool IsControlEnabled(int id) override;
    int FocusedControl() override;
    bool FocusControl(int id) override;
    void ComboResetContent() override;
    void ComboAddString(const std::string& text) override;
    void ComboSetCurSel(int index) override;
    int ComboGetCount() override;
    std::string ComboGetText(int index) override;
    void ProgressSetRange(int lower, int upper) override;
    void ProgressSetStep(int step) override;
    void ProgressSetPos(int position) override;
    void ProgressStepIt() override;
    void MessageBox(const std::string& text, BoxKind kind) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> FileOpenDialog(const std::string& filter,
                                              const std::string& defaultExtension) override;
    bool PumpWaitingMessages() override;
    void EndDialog(int result) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(int id, int code);
    // Runs a handler of the logic; nothing may be thrown through the window procedure.
    template <typename Handler>
    void Forward(Handler handler);
    HWND Control(int id) const { return GetDlgItem(window, id); }
    std::wstring PathBoxText() const;
    // Hands the logic the end of a focus change once the notification has returned: no
    // box may open inside one.
    void PostFocusSettled();
    // Enter for one of the dialog's controls goes to the logic, before the dialog manager
    // would turn it into a button's command; true when the key was taken.
    bool TakeEnterKey(const MSG& message);
    // Sees the keys of the dialog manager's own modal loop.
    static LRESULT CALLBACK MessageFilterHook(int code, WPARAM wParam, LPARAM lParam);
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
    bool focusSettledPosted = false;
    // The smaller fonts of the one-line fields whose text is wider than the field.
    std::map<int, HFONT> smallFonts;
    void FitOneLine(int id, const std::wstring& text);
    std::unique_ptr<CVandrelDlg> logic;
};

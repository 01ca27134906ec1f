#include "Win32DialogWindow.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <vector>

#include "ShowErrors.h"
#include "StartUp.h"

namespace {

constexpr int kDialogTemplate = 102;
constexpr int kIconId = 128;
constexpr UINT kFocusSettled = WM_APP + 1;
// Enter for the logic: wParam the focused control, lParam 1 for a repeat.
constexpr UINT kEnterKey = WM_APP + 2;

// The dialog that the box being opened is centred on (null: the screen); one box at a time,
// on one thread.
HWND boxOwner = nullptr;
HHOOK boxHook = nullptr;
// The dialog whose keys the message filter looks at; one dialog, on one thread.
Win32DialogWindow* keyDialog = nullptr;
HHOOK keyHook = nullptr;

std::wstring WindowText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
    return text;
}

// The dialog template's language: German for a German user interface, else neutral.
LANGID TemplateLanguage(Language language) {
    return language == Language::German ? MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)
                                        : MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
}

}  // namespace

Win32DialogWindow::Win32DialogWindow(HINSTANCE module, Language userLanguage,
                                     const std::string& commandLineTail)
    : instance(module), language(userLanguage) {
    logic = std::make_unique<CVandrelDlg>(*this, language, commandLineTail);
}

Win32DialogWindow::~Win32DialogWindow() {
    for (const auto& [id, font] : smallFonts) {
        if (font) {
            DeleteObject(font);
        }
    }
    if (bigIcon) {
        DestroyIcon(bigIcon);
    }
    if (smallIcon) {
        DestroyIcon(smallIcon);
    }
}

INT_PTR Win32DialogWindow::RunModal() {
    // The template is picked here rather than by the loader's own language search, so
    // the dialog and the string table always agree.
    HRSRC resource = FindResourceExW(instance, RT_DIALOG, MAKEINTRESOURCEW(kDialogTemplate),
                                     TemplateLanguage(language));
    if (!resource) {
        resource = FindResourceW(instance, MAKEINTRESOURCEW(kDialogTemplate), RT_DIALOG);
    }
    HGLOBAL loaded = resource ? LoadResource(instance, resource) : nullptr;
    const auto* dialogTemplate =
        static_cast<const DLGTEMPLATE*>(loaded ? LockResource(loaded) : nullptr);
    if (!dialogTemplate) {
        return -1;
    }
    keyDialog = this;
    keyHook = SetWindowsHookExW(WH_MSGFILTER, MessageFilterHook, nullptr, GetCurrentThreadId());
    const INT_PTR result = DialogBoxIndirectParamW(instance, dialogTemplate, nullptr, DialogProc,
                                                   reinterpret_cast<LPARAM>(this));
    if (keyHook) {
        UnhookWindowsHookEx(keyHook);
        keyHook = nullptr;
    }
    keyDialog = nullptr;
    return result;
}

INT_PTR CALLBACK Win32DialogWindow::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    Win32DialogWindow* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Win32DialogWindow*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        self->window = dialog;
    } else {
        self = reinterpret_cast<Win32DialogWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    }
    return self ? self->HandleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR Win32DialogWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            // The focus that the dialog manager gives now is no move of the user's.
            Forward([this] { logic->OnWindowActivated(); });
            PostFocusSettled();
            bigIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXICON),
                                                    GetSystemMetrics(SM_CYICON), 0));
            smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId),
                                                      IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), 0));
            SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
            SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
            // The reason for holding off a shutdown belongs to this window.
            logic->sessionGuard = MakeSystemSessionGuard(window);
            Forward([this] { logic->OnInitDialog(); });
            // The dialog manager gives the focus to the first control that takes it.
            return TRUE;
        }
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_ACTIVATE:
            // The focus that comes back with the window (after a box, another program)
            // follows.
            if (LOWORD(wParam) != WA_INACTIVE) {
                Forward([this] { logic->OnWindowActivated(); });
                PostFocusSettled();
            }
            return FALSE;
        case kEnterKey: {
            const int focused = static_cast<int>(wParam);
            const bool repeated = lParam != 0;
            Forward([this, focused, repeated] { logic->OnEnterKey(focused, repeated); });
            return TRUE;
        }
        case kFocusSettled:
            focusSettledPosted = false;
            Forward([this] { logic->OnFocusSettled(); });
            return TRUE;
        case WM_QUERYENDSESSION:
            // A run holds the session (its guard gave Windows the reason to show).
            SetWindowLongPtrW(window, DWLP_MSGRESULT, logic->IsRunning() ? FALSE : TRUE);
            return TRUE;
        case WM_QUERYDRAGICON:
            SetWindowLongPtrW(window, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(bigIcon));
            return TRUE;
        default:
            return FALSE;
    }
}

void Win32DialogWindow::OnCommand(int id, int code) {
    switch (id) {
        case IDOK:
            // A click or Space on Update; Enter goes to the logic before it becomes a
            // command.
            if (IsWindowEnabled(Control(kIdUpdate))) {
                Forward([this] { logic->OnUpdatePressed(); });
            }
            break;
        case IDCANCEL:
            // The Cancel button, Escape and the close box: the logic decides whether and
            // when the dialog ends.
            Forward([this] { logic->OnCancel(); });
            break;
        case kIdBrowse:
            if (code == BN_CLICKED) {
                Forward([this] { logic->OnBrowse(); });
            }
            break;
        case kIdPortList:
            if (code == CBN_SETFOCUS) {
                // Win32 does not tell who moved the focus; the logic knows activations and
                // its own moves.
                Forward([this] { logic->OnPortListFocus(true); });
                PostFocusSettled();
            } else if (code == CBN_DROPDOWN) {
                Forward([this] { logic->OnPortListDropDown(); });
            } else if (code == CBN_KILLFOCUS) {
                Forward([this] { logic->OnPortListFocusLost(); });
            } else if (code == CBN_SELCHANGE) {
                const int index =
                    static_cast<int>(SendMessageW(Control(kIdPortList), CB_GETCURSEL, 0, 0));
                Forward([this, index] { logic->OnPortSelected(index); });
            }
            break;
        case kIdPath:
            if (code == EN_CHANGE && !settingPath) {
                const std::string text = Utf8FromWide(PathBoxText());
                Forward([this, &text] { logic->OnPathEdited(text); });
            } else if (code == EN_KILLFOCUS) {
                Forward([this] { logic->OnPathFocusLost(); });
                PostFocusSettled();
            }
            break;
        default:
            break;
    }
}

void Win32DialogWindow::PostFocusSettled() {
    if (!focusSettledPosted && PostMessageW(window, kFocusSettled, 0, 0)) {
        focusSettledPosted = true;
    }
}

bool Win32DialogWindow::TakeEnterKey(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN || !window ||
        (message.hwnd != window && !IsChild(window, message.hwnd))) {
        return false;
    }
    // An open drop-down takes Enter as the pick of its entry.
    if (SendMessageW(Control(kIdPortList), CB_GETDROPPEDSTATE, 0, 0)) {
        return false;
    }
    // Bit 30: the key was already down, a repeat of a key held.
    const bool repeated = (message.lParam & (1L << 30)) != 0;
    // The key's window is the focus when it was pressed (or the dialog itself).
    HWND control = message.hwnd;
    while (control && control != window && GetParent(control) != window) {
        control = GetParent(control);
    }
    const int focused = control && control != window ? GetDlgCtrlID(control) : FocusedControl();
    // Handled as a message of the dialog's own, not inside the message filter, since it may
    // run a whole update.
    PostMessageW(window, kEnterKey, static_cast<WPARAM>(focused), repeated ? 1 : 0);
    return true;
}

LRESULT CALLBACK Win32DialogWindow::MessageFilterHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX && keyDialog &&
        keyDialog->TakeEnterKey(*reinterpret_cast<const MSG*>(lParam))) {
        return TRUE;
    }
    return CallNextHookEx(keyHook, code, wParam, lParam);
}

std::wstring Win32DialogWindow::PathBoxText() const {
    return WindowText(Control(kIdPath));
}

template <typename Handler>
void Win32DialogWindow::Forward(Handler handler) {
    RunShowingErrors(handler, logic->language,
                     [this](const std::string& text) { MessageBox(text, BoxKind::Error); });
}

void Win32DialogWindow::SetControlText(int id, const std::string& text) {
    const std::wstring wide = WideFromUtf8(text);
    HWND control = Control(id);
    // A text that is already shown is not set again: no flicker, no change notification.
    if (!control || WindowText(control) == wide) {
        return;
    }
    settingPath = id == kIdPath;
    SetWindowTextW(control, wide.c_str());
    settingPath = false;
    if (id == kIdVersion || id == kIdBaud || id == kIdErase) {
        FitOneLine(id, wide);
    }
}

void Win32DialogWindow::FitOneLine(int id, const std::wstring& text) {
    // The small fields hold one word or two ("Fehlgeschlagen"): a text wider than the field
    // is drawn in a smaller font rather than cut.
    HWND control = Control(id);
    const auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW base{};
    if (!dialogFont || !GetObjectW(dialogFont, sizeof base, &base)) {
        return;
    }
    RECT room{};
    GetClientRect(control, &room);
    HDC dc = GetDC(control);
    HFONT chosen = nullptr;
    for (LONG height = base.lfHeight;; height += height < 0 ? 1 : -1) {
        LOGFONTW candidate = base;
        candidate.lfHeight = height;
        HFONT font = height == base.lfHeight ? dialogFont : CreateFontIndirectW(&candidate);
        const HGDIOBJ previous = SelectObject(dc, font);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, previous);
        if (size.cx <= room.right - 2 || std::abs(height) <= 6) {
            chosen = font;
            break;
        }
        if (font != dialogFont) {
            DeleteObject(font);
        }
    }
    ReleaseDC(control, dc);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(chosen), TRUE);
    HFONT& own = smallFonts[id];
    if (own) {
        DeleteObject(own);
    }
    own = chosen == dialogFont ? nullptr : chosen;
}

void Win32DialogWindow::EnableControl(int id, bool enable) {
    HWND control = Control(id);
    if (!control) {
        return;
    }
    // A control that loses the focus by being disabled hands it to Cancel, so Escape and
    // Enter keep reaching the dialog.
    HWND focus = GetFocus();
    if (!enable && (focus == control || IsChild(control, focus))) {
        SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(kIdCancel)), TRUE);
    }
    EnableWindow(control, enable ? TRUE : FALSE);
}

void Win32DialogWindow::ShowControl(int id, bool show) {
    if (HWND control = Control(id)) {
        ShowWindow(control, show ? SW_SHOW : SW_HIDE);
    }
}

bool Win32DialogWindow::IsControlEnabled(int id) {
    HWND control = Control(id);
    return control && IsWindowEnabled(control);
}

int Win32DialogWindow::FocusedControl() {
    // The focus may sit in a control's child (the edit field of the port list).
    HWND focus = GetFocus();
    while (focus && GetParent(focus) != window) {
        focus = GetParent(focus);
    }
    return focus ? GetDlgCtrlID(focus) : 0;
}

bool Win32DialogWindow::FocusControl(int id) {
    HWND control = Control(id);
    if (!control || !IsWindowEnabled(control) ||
        (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) == 0) {
        return false;
    }
    // As the dialog manager moves it, so that the default button's frame follows.
    SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    return true;
}

void Win32DialogWindow::ComboResetContent() {
    SendMessageW(Control(kIdPortList), CB_RESETCONTENT, 0, 0);
}

void Win32DialogWindow::ComboAddString(const std::string& text) {
    const std::wstring wide = WideFromUtf8(text);
    SendMessageW(Control(kIdPortList), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void Win32DialogWindow::ComboSetCurSel(int index) {
    SendMessageW(Control(kIdPortList), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int Win32DialogWindow::ComboGetCount() {
    return static_cast<int>(SendMessageW(Control(kIdPortList), CB_GETCOUNT, 0, 0));
}

std::string Win32DialogWindow::ComboGetText(int index) {
    HWND combo = Control(kIdPortList);
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == CB_ERR ? 0 : static_cast<std::size_t>(copied));
    return Utf8FromWide(text);
}

void Win32DialogWindow::ProgressSetRange(int lower, int upper) {
    SendMessageW(Control(kIdProgress), PBM_SETRANGE32, static_cast<WPARAM>(lower),
                 static_cast<LPARAM>(upper));
}

void Win32DialogWindow::ProgressSetStep(int step) {
    SendMessageW(Control(kIdProgress), PBM_SETSTEP, static_cast<WPARAM>(step), 0);
}

void Win32DialogWindow::ProgressSetPos(int position) {
    SendMessageW(Control(kIdProgress), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void Win32DialogWindow::ProgressStepIt() {
    SendMessageW(Control(kIdProgress), PBM_STEPIT, 0, 0);
}

void Win32DialogWindow::MessageBox(const std::string& text, BoxKind kind) {
    const UINT icon = kind == BoxKind::Information ? MB_ICONINFORMATION
                      : kind == BoxKind::Warning   ? MB_ICONWARNING
                                                   : MB_ICONERROR;
    ShowBox(text, MB_OK | icon);
}

bool Win32DialogWindow::AskYesNo(const std::string& text) {
    // A Yes/No box has no close box and ignores Escape; Enter takes the default, No.
    return ShowBox(text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

int Win32DialogWindow::ShowBox(const std::string& text, UINT type) {
    const std::wstring wide = WideFromUtf8(text);
    // A box owned by the hidden dialog (the reminder at start-up) would have no taskbar
    // button and could open behind other windows: it stands alone, in front.
    const bool alone = !IsWindowVisible(window);
    boxOwner = alone ? nullptr : window;
    boxHook = SetWindowsHookExW(WH_CBT, CenterBoxHook, nullptr, GetCurrentThreadId());
    // The dialog's caption, also before the dialog is shown.
    const std::wstring caption = WindowText(window);
    const int answer = ::MessageBoxW(boxOwner, wide.c_str(), caption.c_str(),
                                     type | (alone ? MB_SETFOREGROUND : 0));
    if (boxHook) {
        UnhookWindowsHookEx(boxHook);
        boxHook = nullptr;
    }
    return answer;
}

namespace {

// A box is as wide as its text and buttons need; its caption (the dialog's, long) may need
// more. The box is widened then, with its buttons kept in the middle.
void WidenForCaption(HWND box) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        return;
    }
    const std::wstring caption = WindowText(box);
    HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
    HDC dc = GetDC(box);
    const HGDIOBJ previous = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(box, dc);
    DeleteObject(font);
    // The text, the close button and the window's icon, with the frame and some air.
    const int needed = size.cx + 2 * GetSystemMetrics(SM_CXSIZE) +
                       GetSystemMetrics(SM_CXSMICON) + 4 * GetSystemMetrics(SM_CXFRAME) + 16;
    RECT own{};
    GetWindowRect(box, &own);
    const int width = own.right - own.left;
    if (width >= needed) {
        return;
    }
    const int shift = (needed - width) / 2;
    SetWindowPos(box, nullptr, 0, 0, needed, own.bottom - own.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[16] = {};
        GetClassNameW(child, className, 16);
        if (std::wstring(className) != L"Button") {
            continue;
        }
        RECT button{};
        GetWindowRect(child, &button);
        MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&button), 2);
        SetWindowPos(child, nullptr, button.left + shift, button.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

}  // namespace

LRESULT CALLBACK Win32DialogWindow::CenterBoxHook(int code, WPARAM wParam, LPARAM lParam) {
    const HHOOK hook = boxHook;
    const auto box = reinterpret_cast<HWND>(wParam);
    // The box is the first window that the dialog owns to be activated after the call;
    // the dialog itself may come first, when it gets its activation back from a file
    // dialog.
    if (code == HCBT_ACTIVATE && box != boxOwner && GetWindow(box, GW_OWNER) == boxOwner) {
        WidenForCaption(box);
        RECT area{};
        if (boxOwner && IsWindowVisible(boxOwner)) {
            GetWindowRect(boxOwner, &area);
        } else {
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &monitor);
            area = monitor.rcWork;
        }
        RECT own{};
        GetWindowRect(box, &own);
        const int width = own.right - own.left;
        const int height = own.bottom - own.top;
        SetWindowPos(box, nullptr, area.left + (area.right - area.left - width) / 2,
                     area.top + (area.bottom - area.top - height) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        UnhookWindowsHookEx(hook);
        boxHook = nullptr;
        return 0;
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

std::optional<std::string> Win32DialogWindow::FileOpenDialog(const std::string& filter,
                                                             const std::string& defaultExtension) {
    // "desc|pattern|...||" is the common dialog's list of NUL-ended texts with '|' for NUL.
    std::wstring filters = WideFromUtf8(filter);
    for (wchar_t& c : filters) {
        if (c == L'|') {
            c = L'\0';
        }
    }
    filters.push_back(L'\0');
    // The common dialog takes the extension without "*." ("*.mot" gives "mot").
    std::wstring extension = WideFromUtf8(defaultExtension);
    const std::size_t dot = extension.rfind(L'.');
    if (dot != std::wstring::npos) {
        extension.erase(0, dot + 1);
    }
    std::vector<wchar_t> file(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window;
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    dialog.Flags = OFN_EXPLORER;
    if (!GetOpenFileNameW(&dialog)) {
        return std::nullopt;
    }
    return Utf8FromWide(file.data());
}

bool Win32DialogWindow::PumpWaitingMessages() {
    MSG message;
    bool quit = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The logic ends the dialog once the run has returned: posted again now, the
            // request would come back before every click and paint.
            quit = true;
            Forward([this] { logic->OnQuitRequested(); });
            continue;
        }
        if (TakeEnterKey(message)) {
            continue;
        }
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return quit;
}

void Win32DialogWindow::EndDialog(int result) {
    ::EndDialog(window, result);
}

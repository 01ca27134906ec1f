// Drives the Win32 dialog of another process by window messages, as a user would with
// mouse and keyboard, and checks what the window shows. Run under wine by
// scripts/cross-windows.sh, which also runs the simulated instrument behind COM9.
//   vandrel-dialog-driver SCENARIO PROGRAM LANGUAGE [options]
// SCENARIO layout | update | cancel | cancel-after-erase | cancel-after-speed-change |
// cancel-during-transfer | retry-after-failure | stalled-write | keys | show | second-start |
// end-session; LANGUAGE en | de
// (what the program's user interface is expected to be). Exit status 0 when every check
// held. Without --port the runs go through "Auto", which must find the instrument itself.
#include "Win32.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DialogWindow.h"
#include "StartUp.h"
#include "Strings.h"

namespace {

const wchar_t kCaption[] = L"Firmware Update (Version 1.6)";
constexpr DWORD kPatienceMs = 30000;
constexpr DWORD kWholeUpdateMs = 600000;
// How long the window may take to answer a message while a run goes on.
constexpr UINT kAnswerMs = 200;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Check(bool condition, const std::string& what) {
    if (!condition) {
        throw Failure(what);
    }
}

std::string Quote(const std::wstring& text) {
    return "\"" + Utf8FromWide(text) + "\"";
}

// The texts are compared as the window holds them: message boxes may turn "\n" into
// "\r\n".
std::wstring Normalized(std::wstring text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c != L'\r') {
            out += c;
        }
    }
    return out;
}

std::wstring Table(int id, Language language) {
    return WideFromUtf8(LoadString(id, language));
}

// Polls until `ready` holds; false after the patience ran out.
bool WaitFor(const std::function<bool()>& ready, DWORD patienceMs = kPatienceMs) {
    const ULONGLONG end = GetTickCount64() + patienceMs;
    while (!ready()) {
        if (GetTickCount64() > end) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// WM_GETTEXT reaches into the other process (GetWindowText would not, for an edit box).
std::wstring Text(HWND window, UINT patienceMs = 5000) {
    std::vector<wchar_t> buffer(4096, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(),
                             reinterpret_cast<LPARAM>(buffer.data()), SMTO_NORMAL, patienceMs,
                             &copied)) {
        throw Failure("the window did not answer WM_GETTEXT within " +
                      std::to_string(patienceMs) + " ms");
    }
    return std::wstring(buffer.data(), copied);
}

// The common file dialog: it has the file name's box (cmb13 or edt1).
bool IsFileDialog(HWND window) {
    return GetDlgItem(window, 0x47C) || GetDlgItem(window, 0x480);
}

struct Program {
    PROCESS_INFORMATION process{};
    HWND dialog = nullptr;

    ~Program() {
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process.hProcess, 99);
            }
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }

    void Start(const std::wstring& path, const std::wstring& tail) {
        std::wstring commandLine = L"\"" + path + L"\"";
        if (!tail.empty()) {
            commandLine += L" " + tail;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process)) {
            throw Failure("cannot start " + Utf8FromWide(path));
        }
        Check(WaitFor([this] { return (dialog = FindDialog()) != nullptr; }),
              "no dialog window titled \"Firmware Update (Version 1.6)\"");
    }

    bool Owns(HWND window) const {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        return pid == process.dwProcessId;
    }

    HWND FindDialog() const {
        HWND found = nullptr;
        // The message boxes carry the same caption; only the dialog has a status field.
        while ((found = FindWindowExW(nullptr, found, L"#32770", kCaption)) != nullptr) {
            if (Owns(found) && GetDlgItem(found, kIdStatus)) {
                return found;
            }
        }
        return nullptr;
    }

    // A shown top-level dialog of the program other than the main one, for which `match`
    // holds.
    HWND FindOther(const std::function<bool(HWND)>& match) const {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
            if (found != dialog && Owns(found) && IsWindowVisible(found) && match(found)) {
                return found;
            }
        }
        return nullptr;
    }

    HWND WaitBox(DWORD patienceMs = kPatienceMs) const {
        HWND box = nullptr;
        const bool shown = WaitFor(
            [&] {
                box = FindOther([](HWND window) {
                    return (GetDlgItem(window, IDOK) || GetDlgItem(window, IDYES)) &&
                           !IsFileDialog(window);
                });
                return box != nullptr;
            },
            patienceMs);
        if (!shown && WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            throw Failure("no message box appeared: the program ended with status " +
                          std::to_string(code));
        }
        if (!shown) {
            throw Failure("no message box appeared; the status says " + Quote(Status()));
        }
        return box;
    }

    HWND Control(int id) const {
        HWND control = GetDlgItem(dialog, id);
        Check(control != nullptr, "the dialog has no control " + std::to_string(id));
        return control;
    }

    void Command(int id) const {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }

    HWND Focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(process.dwThreadId, &info) ? info.hwndFocus : nullptr;
    }

    // A key as the keyboard gives it: to the control that has the focus.
    void Key(WPARAM key) const {
        HWND target = Focus();
        if (!target) {
            target = dialog;
        }
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    }

    // The repeats of a key held down: key-down messages with the "was down" bit.
    void HeldKey(WPARAM key, int repeats) const {
        HWND target = Focus();
        if (!target) {
            target = dialog;
        }
        for (int i = 0; i < repeats; ++i) {
            PostMessageW(target, WM_KEYDOWN, key, 0x40000001);
        }
    }

    // Whether the focus is in the control (or in its edit field).
    bool FocusIn(int id) const {
        HWND focus = Focus();
        return focus && (focus == Control(id) || GetParent(focus) == Control(id));
    }

    void FocusControl(int id) const {
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(id)), TRUE);
    }

    void Click(int id) const { PostMessageW(Control(id), BM_CLICK, 0, 0); }

    std::wstring Status(UINT patienceMs = 5000) const {
        return Text(Control(kIdStatus), patienceMs);
    }

    void WaitStatus(const std::wstring& expected) const {
        std::wstring last;
        if (!WaitFor([&] { return (last = Status()) == expected; })) {
            throw Failure("status " + Quote(last) + ", expected " + Quote(expected));
        }
    }

    int WaitExit() const {
        Check(WaitForSingleObject(process.hProcess, kPatienceMs) == WAIT_OBJECT_0,
              "the program did not end");
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return static_cast<int>(code);
    }
};

std::wstring BoxText(HWND box) {
    // The message text is the box's static text that is not empty (the icon's has none).
    std::wstring text;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (ClassName(child) == L"Static") {
            const std::wstring part = Text(child);
            if (!part.empty()) {
                text = part;
            }
        }
    }
    return Normalized(text);
}

// Checks the box's caption (the dialog's) and text, then presses `button`.
void AnswerBox(HWND box, const std::wstring& expected, int button) {
    const std::wstring caption = Text(box);
    const std::wstring text = BoxText(box);
    Check(caption == kCaption, "box caption " + Quote(caption));
    Check(text == Normalized(expected),
          "box text " + Quote(text) + ", expected " + Quote(expected));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    Check(WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }),
          "the box did not close");
}

// The box text's fixed start: the table's text up to its first "%s", which is put in.
std::wstring FormatStart(int id, Language language, const std::wstring& first) {
    std::wstring text = Table(id, language);
    const std::size_t at = text.find(L"%s");
    if (at == std::wstring::npos) {
        return text;
    }
    text.replace(at, 2, first);
    const std::size_t next = text.find(L'%', at + first.size());
    return text.substr(0, next);
}

// Answers a box whose text must begin with `start` (the rest names what the system said).
std::wstring AnswerBoxStarting(HWND box, const std::wstring& start, int button) {
    const std::wstring text = BoxText(box);
    const std::wstring expected = Normalized(start);
    Check(text.compare(0, expected.size(), expected) == 0,
          "box text " + Quote(text) + ", expected it to begin with " + Quote(start));
    AnswerBox(box, text, button);
    return text;
}

// Until `done` holds, the window must answer every message within kAnswerMs: the run
// goes on while the window handles its messages. Returns how long that took.
ULONGLONG WatchAnswering(const Program& program, const std::function<bool()>& done,
                         const std::string& during) {
    const ULONGLONG start = GetTickCount64();
    while (!done()) {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(program.dialog, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerMs, &result)) {
            throw Failure("the window did not answer within " + std::to_string(kAnswerMs) +
                          " ms " + during);
        }
        Check(GetTickCount64() - start < 5 * kPatienceMs, "never done " + during);
        Sleep(50);
    }
    return GetTickCount64() - start;
}

RECT Rect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

void CheckCentredOn(HWND box, const RECT& area, const std::string& what) {
    // The box is moved when it is activated, which may come just after it shows: the
    // driver can see it for a moment at the system's place.
    RECT own{};
    const bool centred = WaitFor([&] {
        own = Rect(box);
        const int dx = (own.left + own.right) - (area.left + area.right);
        const int dy = (own.top + own.bottom) - (area.top + area.bottom);
        return std::abs(dx) <= 2 && std::abs(dy) <= 2;
    });
    auto text = [](const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "-" +
               std::to_string(r.right) + "," + std::to_string(r.bottom);
    };
    Check(centred,
          "the box (" + text(own) + ") is not centred on " + what + " (" + text(area) + ")");
}

// The start: the reminder comes first, centred on the screen while the dialog is still
// hidden, then the dialog shows, ready.
void StartReady(Program& program, Language language) {
    HWND box = program.WaitBox();
    Check(!IsWindowVisible(program.dialog), "the dialog was shown before the reminder");
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &monitor);
    CheckCentredOn(box, monitor.rcWork, "the screen");
    AnswerBox(box, Table(IDS_CONNECT_REMINDER, language), IDOK);
    Check(WaitFor([&] { return IsWindowVisible(program.dialog) != FALSE; }),
          "the dialog was not shown");
    program.WaitStatus(Table(IDS_READY, language));
}

// No port named: the list stays on "Auto", which must find the instrument itself.
void PickPort(const Program& program, const std::wstring& port) {
    if (port.empty()) {
        return;
    }
    HWND list = program.Control(kIdPortList);
    const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
    for (int index = 0; index < count; ++index) {
        wchar_t text[512] = {};
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(text));
        const std::wstring entry = text;
        if (entry == port || entry.find(L"(" + port + L")") != std::wstring::npos) {
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            PostMessageW(program.dialog, WM_COMMAND, MAKEWPARAM(kIdPortList, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(list));
            return;
        }
    }
    throw Failure("the port list does not offer " + Utf8FromWide(port));
}

// Browse, then the file dialog takes `path` as a user would type it.
void BrowseFor(const Program& program, Language language, const std::wstring& path) {
    program.Command(kIdBrowse);
    HWND fileDialog = nullptr;
    Check(WaitFor([&] {
              fileDialog = program.FindOther(IsFileDialog);
              return fileDialog != nullptr;
          }),
          "Browse showed no file dialog");
    // The brand's filter comes first (the driver's programs have Morvanlek names).
    HWND types = GetDlgItem(fileDialog, 0x470);
    Check(types != nullptr, "the file dialog has no list of file types");
    wchar_t first[256] = {};
    SendMessageW(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
    const std::wstring filter = Table(IDS_FILTER_MORVANLEK, language);
    Check(first == filter.substr(0, filter.find(L'|')), "the file dialog offers " + Quote(first));
    HWND name = GetDlgItem(fileDialog, 0x47C);
    if (!name) {
        name = GetDlgItem(fileDialog, 0x480);
    }
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(fileDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(fileDialog, IDOK)));
}

// The path typed into the path box and taken when the user leaves the box (Enter there
// would also start the update, before the port is picked).
void TypePath(const Program& program, const std::wstring& path) {
    HWND box = program.Control(kIdPath);
    SendMessageW(program.dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(box), TRUE);
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(program.dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(program.Control(kIdBrowse)),
                 TRUE);
}

// Template 102 of the language, and the brand that the program's name picks.
void Layout(Program& program, Language language, bool zevrin) {
    StartReady(program, language);
    HWND dialog = program.dialog;
    Check(Text(dialog) == kCaption, "caption");
    Check(Text(program.Control(kIdBrowse)) == WideFromUtf8(BrowseButtonText(language)),
          "Browse button text " + Quote(Text(program.Control(kIdBrowse))));
    Check(Text(program.Control(kIdCancel)) == WideFromUtf8(CancelButtonText(language)),
          "Cancel button text " + Quote(Text(program.Control(kIdCancel))));
    Check(Text(program.Control(kIdUpdate)) == L"Update", "Update button text");
    Check((GetWindowLongW(program.Control(kIdUpdate), GWL_STYLE) & BS_DEFPUSHBUTTON) != 0,
          "Update is not the default button");
    Check(IsWindowEnabled(program.Control(kIdUpdate)) != FALSE, "Update is not enabled");
    // The built-in firmware: no Browse, a path box that shows its name and takes no input.
    Check(!IsWindowVisible(program.Control(kIdBrowse)), "Browse is shown in built-in mode");
    Check(!IsWindowEnabled(program.Control(kIdPath)), "the path box takes input");
    Check(!Text(program.Control(kIdPath)).empty(), "the path box does not name the firmware");
    Check(Text(program.Control(kIdPortList)) == Table(IDS_AUTO, language),
          "the port list does not show Auto");
    Check(IsWindowVisible(program.Control(kIdZevrinLogo)) == (zevrin ? TRUE : FALSE) &&
              IsWindowVisible(program.Control(kIdMorvanlekLogo)) == (zevrin ? FALSE : TRUE),
          "the logo does not match the program's name");

    // Dialog units from the progress bar (14 units high): the template's height puts the
    // client area's bottom 8 units (English) or 6 units (German) below Update's bottom.
    const RECT outer = Rect(program.Control(kIdProgress));
    const int barHeight = outer.bottom - outer.top;
    RECT client{};
    GetClientRect(dialog, &client);
    POINT updateBottom{0, Rect(program.Control(kIdUpdate)).bottom};
    ScreenToClient(dialog, &updateBottom);
    const int gap = client.bottom - updateBottom.y;
    const int gapUnits = language == Language::German ? 6 : 8;
    const int expected = (gapUnits * barHeight + 7) / 14;
    Check(std::abs(gap - expected) <= 1, "the dialog's height does not match the template (" +
                                             std::to_string(gap) + " px below Update, expected " +
                                             std::to_string(expected) + ")");

    // Tab order follows the layout; the path box and Browse are out of it in built-in mode.
    HWND list = program.Control(kIdPortList);
    HWND next = GetNextDlgTabItem(dialog, list, FALSE);
    Check(next == program.Control(kIdCancel), "Tab from the port list does not reach Cancel");
    next = GetNextDlgTabItem(dialog, next, FALSE);
    Check(next == program.Control(kIdUpdate), "Tab from Cancel does not reach Update");

    program.Click(kIdCancel);
    Check(program.WaitExit() == 0, "exit status");
}

// A whole update; the caller compares the instrument's memory with the firmware. In file
// mode the firmware is chosen with Browse or typed into the path box; the run starts with a
// click on Update or with Enter in the port list.
void Update(Program& program, Language language, const std::wstring& port,
            const std::wstring& firmware, bool typed, bool enter, DWORD eraseMs) {
    if (firmware.empty()) {
        StartReady(program, language);
    } else {
        Check(WaitFor([&] { return IsWindowVisible(program.dialog) != FALSE; }),
              "the dialog was not shown");
        Check(!IsWindowEnabled(program.Control(kIdUpdate)), "Update is enabled without a firmware");
        if (typed) {
            TypePath(program, firmware);
        } else {
            BrowseFor(program, language, firmware);
        }
        HWND box = program.WaitBox();
        CheckCentredOn(box, Rect(program.dialog), "the dialog");
        AnswerBox(box, Table(IDS_CONNECT_REMINDER, language), IDOK);
        program.WaitStatus(Table(IDS_READY, language));
        Check(Normalized(Text(program.Control(kIdPath))) == firmware,
              "the path box does not show the chosen file");
    }
    if (!port.empty()) {
        PickPort(program, port);
    } else {
        Check(Text(program.Control(kIdPortList)) == Table(IDS_AUTO, language),
              "the port list does not show Auto");
    }
    if (enter) {
        // Enter in the port list's edit field reaches the default button, Update.
        HWND edit = FindWindowExW(program.Control(kIdPortList), nullptr, L"Edit", nullptr);
        Check(edit != nullptr, "the port list has no edit field");
        PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
        PostMessageW(edit, WM_KEYUP, VK_RETURN, 0xC0000001);
    } else {
        program.Click(kIdUpdate);
    }
    // The window answers while the instrument erases (the simulator keeps it busy):
    // the erase status can be read from the running dialog.
    Check(WaitFor([&] { return program.Status() == Table(IDS_ERASING, language); }),
          "\"" + std::string(LoadString(IDS_ERASING, language)) + "\" was never shown");
    Check(!IsWindowEnabled(program.Control(kIdUpdate)), "Update is enabled during the run");
    if (eraseMs > 0) {
        // The instrument is kept erasing for several seconds: the window answers at
        // once all the while.
        const ULONGLONG erasing = WatchAnswering(
            program,
            [&] { return program.Status(kAnswerMs) != Table(IDS_ERASING, language); },
            "while the instrument erases");
        Check(erasing >= eraseMs, "the erase was over after " + std::to_string(erasing) +
                                      " ms; the instrument was to be busy for " +
                                      std::to_string(eraseMs) + " ms");
    }
    // The built-in demo image goes across in minutes.
    AnswerBox(program.WaitBox(kWholeUpdateMs), Table(IDS_SUCCESS_BOX, language), IDOK);
    program.WaitStatus(Table(IDS_COMPLETED, language));
    Check(Text(program.Control(kIdErase)) == Table(IDS_UPDATED, language),
          "the result field does not say Updated");
    const std::wstring chosen = Text(program.Control(kIdPortList));
    const std::wstring expected = port.empty() ? L"COM9" : port;
    Check(chosen.find(expected) != std::wstring::npos,
          "the port list shows " + Quote(chosen) + " after the update through " +
              Utf8FromWide(expected));
    program.Command(IDCANCEL);
    Check(program.WaitExit() == 0, "exit status");
}

// Starts a run with Update on the ready dialog, on `port` or through "Auto".
void StartRun(Program& program, Language language, const std::wstring& port) {
    StartReady(program, language);
    if (!port.empty()) {
        PickPort(program, port);
    }
    program.Command(IDOK);
    Check(WaitFor([&] { return !IsWindowEnabled(program.Control(kIdUpdate)); }),
          "the run did not start");
}

// Escape as soon as the run has begun: the instrument is left unchanged, the box says so
// and the program ends.
void CancelEarly(Program& program, Language language, const std::wstring& port) {
    StartRun(program, language, port);
    program.Key(VK_ESCAPE);
    AnswerBox(program.WaitBox(), Table(IDS_CANCELLED_UNCHANGED, language), IDOK);
    Check(program.WaitExit() == 0, "exit status");
}

// The close box while the instrument erases: once the erase is through, the question (default
// No); Yes stops the run, and the box says that the instrument must be updated again.
void CancelAfterErase(Program& program, Language language, const std::wstring& port) {
    StartRun(program, language, port);
    Check(WaitFor([&] { return program.Status() == Table(IDS_ERASING, language); }),
          "\"" + std::string(LoadString(IDS_ERASING, language)) + "\" was never shown");
    // The status comes just before the erase command; a second later the instrument is
    // erasing (1.5 s) or the transfer of the built-in firmware has begun, and either way
    // the erase has been sent. Then the close box.
    Sleep(1000);
    PostMessageW(program.dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    HWND question = program.WaitBox();
    Check(GetDlgItem(question, IDYES) && GetDlgItem(question, IDNO), "the question has no Yes/No");
    auto isDefault = [&](int id) {
        return (GetWindowLongW(GetDlgItem(question, id), GWL_STYLE) & BS_TYPEMASK) ==
               BS_DEFPUSHBUTTON;
    };
    Check(isDefault(IDNO) && !isDefault(IDYES), "No is not the question's default button");
    AnswerBox(question, Table(IDS_CANCEL_QUESTION, language), IDYES);
    AnswerBox(program.WaitBox(), Table(IDS_CANCELLED_ERASED, language), IDOK);
    Check(program.WaitExit() == 0, "exit status");
}

// Cancel once the instrument runs at the working speed, before the erase: the instrument
// is left unchanged and back at 9600 (the script asks the simulator).
void CancelAfterSpeedChange(Program& program, Language language, const std::wstring& port) {
    StartRun(program, language, port);
    Check(WaitFor([&] {
              return Text(program.Control(kIdBaud)) == Table(IDS_BAUD_57600, language);
          }),
          "the speed was never changed to 57600");
    program.Command(IDCANCEL);
    HWND box = program.WaitBox();
    Check(GetDlgItem(box, IDYES) == nullptr,
          "Cancel before the erase was asked about: the erase had been sent");
    AnswerBox(box, Table(IDS_CANCELLED_UNCHANGED, language), IDOK);
    Check(program.WaitExit() == 0, "exit status");
}

// Cancel while pages go across, answered Yes: the page being written is finished and no
// other follows. Prints "PAGES n" with the pages counted when the question came, for the
// script to compare with what the instrument received.
void CancelDuringTransfer(Program& program, Language language, const std::wstring& port) {
    StartRun(program, language, port);
    Check(WaitFor([&] { return program.Status() == Table(IDS_LOADING, language); }),
          "\"" + std::string(LoadString(IDS_LOADING, language)) + "\" was never shown");
    Check(WaitFor([&] { return _wtoi(Text(program.Control(kIdErase)).c_str()) >= 2; }),
          "the page counter never reached 2");
    program.Command(IDCANCEL);
    HWND question = program.WaitBox();
    Check(GetDlgItem(question, IDYES) && GetDlgItem(question, IDNO), "the question has no Yes/No");
    const std::wstring counted = Text(program.Control(kIdErase));
    AnswerBox(question, Table(IDS_CANCEL_QUESTION, language), IDYES);
    AnswerBox(program.WaitBox(), Table(IDS_CANCELLED_ERASED, language), IDOK);
    Check(program.WaitExit() == 0, "exit status");
    std::printf("PAGES %d\n", _wtoi(counted.c_str()));
}

// A run that fails (no instrument answers), then Enter as a user retrying: a new run
// starts, whatever control has the focus after the first.
void RetryAfterFailure(Program& program, Language language, const std::wstring& port) {
    Check(port.empty(), "the retry is tried through Auto, whose failure shows a box");
    StartRun(program, language, port);
    const std::wstring failed = FormatStart(IDS_NO_PORT_ANSWERED, language, L"");
    AnswerBoxStarting(program.WaitBox(), failed, IDOK);
    Check(WaitFor([&] { return IsWindowEnabled(program.Control(kIdUpdate)) != FALSE; }),
          "Update is not enabled after the failed run");
    program.Key(VK_RETURN);
    const bool started = WaitFor([&] {
        return WaitForSingleObject(program.process.hProcess, 0) == WAIT_OBJECT_0 ||
               !IsWindowEnabled(program.Control(kIdUpdate));
    });
    if (WaitForSingleObject(program.process.hProcess, 0) == WAIT_OBJECT_0) {
        throw Failure("Enter after the failed run ended the program");
    }
    Check(started, "Enter after the failed run did not start a new run");
    AnswerBoxStarting(program.WaitBox(), failed, IDOK);
    program.Command(IDCANCEL);
    Check(program.WaitExit() == 0, "exit status");
}

// The line stops taking bytes in the middle of the transfer: the write ends as the
// communication error within its deadline, and the window answers all the while.
void StalledWrite(Program& program, Language language, const std::wstring& port) {
    StartRun(program, language, port);
    Check(WaitFor([&] { return program.Status() == Table(IDS_LOADING, language); }),
          "\"" + std::string(LoadString(IDS_LOADING, language)) + "\" was never shown");
    HWND box = nullptr;
    WatchAnswering(
        program,
        [&] {
            box = program.FindOther([](HWND window) { return GetDlgItem(window, IDOK) != nullptr; });
            return box != nullptr;
        },
        "while a write is held by the line");
    AnswerBoxStarting(box, FormatStart(IDS_COMMUNICATION_ERROR, language, L"COM9"), IDOK);
    Check(Text(program.Control(kIdErase)) == Table(IDS_FAILED, language),
          "the result field does not say Failed");
    Check(IsWindowEnabled(program.Control(kIdUpdate)) != FALSE,
          "Update is not enabled after the communication error");
    program.Command(IDCANCEL);
    Check(program.WaitExit() == 0, "exit status");
}

// The lines of the trace that start a run.
int TracedRuns(const std::wstring& trace) {
    FILE* file = _wfopen(trace.c_str(), L"rb");
    if (!file) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    std::fclose(file);
    int runs = 0;
    for (std::size_t at = 0; (at = text.find("vandrelDlg: Unit = ", at)) != std::string::npos;
         ++at) {
        ++runs;
    }
    return runs;
}

// Enter as a user presses and holds it: in the path box it takes the typed path and starts
// the update; on Update it starts a run, and its repeats must not reach Cancel; after each
// run the focus is back where it was, so Enter retries; Enter on a focused Cancel ends the
// program without a run.
void Keys(Program& program, Language language, const std::wstring& port,
          const std::wstring& firmware, const std::wstring& trace) {
    Check(WaitFor([&] { return IsWindowVisible(program.dialog) != FALSE; }),
          "the dialog was not shown");
    // Enter in the path box takes the typed path (the reminder), then updates through Auto.
    program.FocusControl(kIdPath);
    SendMessageW(program.Control(kIdPath), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(firmware.c_str()));
    program.Key(VK_RETURN);
    AnswerBox(program.WaitBox(), Table(IDS_CONNECT_REMINDER, language), IDOK);
    AnswerBox(program.WaitBox(), Table(IDS_SUCCESS_BOX, language), IDOK);
    program.WaitStatus(Table(IDS_COMPLETED, language));
    Check(WaitFor([&] { return program.FocusIn(kIdPath); }),
          "the focus is not back in the path box after the run");
    PickPort(program, port);
    for (int run = 2; run <= 3; ++run) {
        program.FocusControl(kIdUpdate);
        program.Key(VK_RETURN);
        program.HeldKey(VK_RETURN, 5);
        Check(WaitFor([&] { return !IsWindowEnabled(program.Control(kIdUpdate)); }),
              "Enter on Update did not start the run");
        // The repeats that come while the run goes reach the control with the focus now.
        program.HeldKey(VK_RETURN, 5);
        AnswerBox(program.WaitBox(), Table(IDS_SUCCESS_BOX, language), IDOK);
        program.WaitStatus(Table(IDS_COMPLETED, language));
        Check(WaitFor([&] { return program.FocusIn(kIdUpdate); }),
              "the focus is not back on Update after the run");
    }
    program.FocusControl(kIdCancel);
    program.Key(VK_RETURN);
    Check(program.WaitExit() == 0, "exit status");
    Check(TracedRuns(trace) == 3, "runs in the trace: " + std::to_string(TracedRuns(trace)));
}

// Leaves the ready dialog on screen until the file `release` exists.
void Show(Program& program, Language language, const std::wstring& release) {
    StartReady(program, language);
    std::puts("READY");
    std::fflush(stdout);
    Check(WaitFor([&] { return GetFileAttributesW(release.c_str()) != INVALID_FILE_ATTRIBUTES; },
                  120000),
          "never released");
    program.Command(IDCANCEL);
    program.WaitExit();
}

// The reminder at start-up stands alone and in front (an owned box of the hidden dialog has
// no taskbar button). A second start while the first runs ends at once and brings the
// first's window back to the front, even from the taskbar.
void SecondStart(Program& program, Language language, const std::wstring& path) {
    HWND box = program.WaitBox();
    Check(GetWindow(box, GW_OWNER) == nullptr, "the reminder is owned by the hidden dialog");
    Check((GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) == 0,
          "the reminder is a tool window");
    Check(WaitFor([&] { return GetForegroundWindow() == box; }), "the reminder is not in front");
    ShowWindow(box, SW_MINIMIZE);
    Check(WaitFor([&] { return IsIconic(box) != FALSE; }), "the reminder did not minimise");

    Program second;
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    Check(CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         nullptr, &startup, &second.process) != FALSE,
          "cannot start the program a second time");
    Check(second.WaitExit() == 0, "exit status of the second start");
    Check(WaitFor([&] { return !IsIconic(box) && GetForegroundWindow() == box; }),
          "the first program's reminder was not brought to the front");
    HWND other = nullptr;
    while ((other = FindWindowExW(nullptr, other, L"#32770", nullptr)) != nullptr) {
        Check(program.Owns(other) || !GetDlgItem(other, kIdStatus) || Text(other) != kCaption,
              "a second dialog was opened");
    }
    AnswerBox(box, Table(IDS_CONNECT_REMINDER, language), IDOK);
    program.WaitStatus(Table(IDS_READY, language));
    program.Command(IDCANCEL);
    Check(program.WaitExit() == 0, "exit status");
}

// What the dialog answers when Windows asks whether the session may end.
bool SessionMayEnd(const Program& program) {
    DWORD_PTR answer = 0;
    Check(SendMessageTimeoutW(program.dialog, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                              SMTO_NORMAL, kPatienceMs, &answer) != 0,
          "WM_QUERYENDSESSION was not answered");
    return answer != FALSE;
}

// Logoff and shutdown wait while an update runs, and only then (file mode, typed path).
void EndSession(Program& program, Language language, const std::wstring& port,
                const std::wstring& firmware) {
    Check(WaitFor([&] { return IsWindowVisible(program.dialog) != FALSE; }),
          "the dialog was not shown");
    Check(SessionMayEnd(program), "the idle dialog refuses the end of the session");
    TypePath(program, firmware);
    AnswerBox(program.WaitBox(), Table(IDS_CONNECT_REMINDER, language), IDOK);
    program.WaitStatus(Table(IDS_READY, language));
    PickPort(program, port);
    program.Click(kIdUpdate);
    Check(WaitFor([&] { return program.Status() == Table(IDS_ERASING, language); }),
          "\"" + std::string(LoadString(IDS_ERASING, language)) + "\" was never shown");
    Check(!SessionMayEnd(program), "the session may end during the update");
    AnswerBox(program.WaitBox(), Table(IDS_SUCCESS_BOX, language), IDOK);
    program.WaitStatus(Table(IDS_COMPLETED, language));
    Check(SessionMayEnd(program), "the session may not end after the update");
    program.Command(IDCANCEL);
    Check(program.WaitExit() == 0, "exit status");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fputs(
            "usage: vandrel-dialog-driver SCENARIO PROGRAM en|de [--zevrin] [--enter] "
            "[--port COMn] [--browse|--type FILE] [--erase-ms N] [--trace FILE] "
            "[--release FILE]\n"
            "SCENARIO: layout update cancel cancel-after-erase cancel-after-speed-change "
            "cancel-during-transfer retry-after-failure stalled-write keys show second-start "
            "end-session\n",
            stderr);
        return 2;
    }
    const std::wstring scenario = argv[1];
    const Language language = std::wstring(argv[3]) == L"de" ? Language::German : Language::English;
    bool zevrin = false;
    bool enter = false;
    bool typed = false;
    // Empty: the run goes through "Auto".
    std::wstring port;
    DWORD eraseMs = 0;
    std::wstring firmware;
    std::wstring release;
    std::wstring trace;
    for (int i = 4; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--zevrin") {
            zevrin = true;
        } else if (option == L"--enter") {
            enter = true;
        } else if (option == L"--port" && i + 1 < argc) {
            port = argv[++i];
        } else if ((option == L"--browse" || option == L"--type") && i + 1 < argc) {
            typed = option == L"--type";
            firmware = argv[++i];
        } else if (option == L"--erase-ms" && i + 1 < argc) {
            eraseMs = static_cast<DWORD>(_wtoi(argv[++i]));
        } else if (option == L"--trace" && i + 1 < argc) {
            trace = argv[++i];
        } else if (option == L"--release" && i + 1 < argc) {
            release = argv[++i];
        }
    }
    try {
        Program program;
        program.Start(argv[2], trace);
        if (scenario == L"layout") {
            Layout(program, language, zevrin);
            if (!trace.empty()) {
                // The whole tail names the trace file, whatever its characters: the
                // program's narrow file calls take UTF-8.
                Check(GetFileAttributesW(trace.c_str()) != INVALID_FILE_ATTRIBUTES,
                      "no trace file " + Quote(trace));
            }
        } else if (scenario == L"update") {
            Update(program, language, port, firmware, typed, enter, eraseMs);
        } else if (scenario == L"cancel") {
            CancelEarly(program, language, port);
        } else if (scenario == L"cancel-after-erase") {
            CancelAfterErase(program, language, port);
        } else if (scenario == L"cancel-after-speed-change") {
            CancelAfterSpeedChange(program, language, port);
        } else if (scenario == L"cancel-during-transfer") {
            CancelDuringTransfer(program, language, port);
        } else if (scenario == L"retry-after-failure") {
            RetryAfterFailure(program, language, port);
        } else if (scenario == L"stalled-write") {
            StalledWrite(program, language, port);
        } else if (scenario == L"keys") {
            Keys(program, language, port, firmware, trace);
        } else if (scenario == L"show") {
            Show(program, language, release);
        } else if (scenario == L"second-start") {
            SecondStart(program, language, argv[2]);
        } else if (scenario == L"end-session") {
            EndSession(program, language, port, firmware);
        } else {
            std::fputs("unknown scenario\n", stderr);
            return 2;
        }
    } catch (const Failure& failure) {
        std::fprintf(stderr, "FAILED %s: %s\n", Utf8FromWide(scenario).c_str(), failure.what());
        return 1;
    }
    std::printf("ok %s\n", Utf8FromWide(scenario).c_str());
    return 0;
}

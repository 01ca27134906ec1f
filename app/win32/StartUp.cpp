/*
 * Decides how the program starts from the texts Windows gives: the tail of the command line after
 * the program's name, and the executable's bare name. SingleInstance creates a page-file mapping
 * named by the caller; the first process to create it writes its process id into it, and later
 * processes read that id back. BringProcessWindowToFront then uses that id to raise the first
 * process's window.
 */
#include "StartUp.h"

#include "Win32.h"

namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

}  // namespace

std::wstring CommandLineTail(const std::wstring& commandLine) {
    std::size_t i = 0;
    if (!commandLine.empty() && commandLine.front() == L'"') {
        const std::size_t close = commandLine.find(L'"', 1);
        // An opening quote with no closing one takes the whole line as the name, so the tail is
        // empty.
        i = close == std::wstring::npos ? commandLine.size() : close + 1;
    }
    while (i < commandLine.size() && !IsBlank(commandLine[i])) {
        ++i;
    }
    while (i < commandLine.size() && IsBlank(commandLine[i])) {
        ++i;
    }
    // Example: `"a b.exe"  t.log` closes its quote at 8, skips the two blanks and gives "t.log".
    return commandLine.substr(i);
}

std::wstring ExecutableName(const std::wstring& modulePath) {
    const std::size_t separator = modulePath.find_last_of(L"\\/:");
    std::wstring name =
        separator == std::wstring::npos ? modulePath : modulePath.substr(separator + 1);
    const std::size_t dot = name.rfind(L'.');
    // The dot > 0 test keeps a name such as ".cfg" whole.
    if (dot != std::wstring::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

SingleInstance::SingleInstance(const std::wstring& name) {
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 sizeof(LONG), name.c_str());
    // Without the shared memory there is no telling: the program goes on as the first.
    if (mapping == nullptr) {
        return;
    }
    // GetLastError must be read straight after CreateFileMappingW, before any other call can
    // overwrite it.
    first = GetLastError() != ERROR_ALREADY_EXISTS;
    shared = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    if (first && shared != nullptr) {
        // Until this store, a later process reads 0 from the zero-filled mapping.
        InterlockedExchange(shared, static_cast<LONG>(GetCurrentProcessId()));
    }
}

SingleInstance::~SingleInstance() {
    if (shared != nullptr) {
        UnmapViewOfFile(const_cast<LONG*>(shared));
    }
    if (mapping != nullptr) {
        CloseHandle(mapping);
    }
}

DWORD SingleInstance::FirstProcess() const {
    if (first || shared == nullptr) {
        return 0;
    }
    // A compare-exchange of 0 with 0 is an atomic read: it changes nothing.
    return static_cast<DWORD>(InterlockedCompareExchange(shared, 0, 0));
}

namespace {

struct WindowSearch {
    DWORD process;
    HWND enabled = nullptr;
    HWND any = nullptr;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->process || !IsWindowVisible(window)) {
        return TRUE;
    }
    if (search->any == nullptr) {
        search->any = window;
    }
    // A box over the dialog leaves the dialog disabled: the box is what the user answers.
    if (IsWindowEnabled(window)) {
        search->enabled = window;
        // FALSE stops EnumWindows at the first visible enabled window; `any` keeps the first
        // visible one as the fallback.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool BringProcessWindowToFront(DWORD process) {
    if (process == 0) {
        return false;
    }
    WindowSearch search{process};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    HWND window = search.enabled != nullptr ? search.enabled : search.any;
    if (window == nullptr) {
        return false;
    }
    if (IsIconic(window)) {
        ShowWindow(window, SW_RESTORE);
    }
    SetForegroundWindow(window);
    return true;
}

/*
 * Windows last-error helpers: SetLastError stores the code, and FormatMessageA turns GetLastError
 * into text in a buffer it allocates, freed with LocalFree after copying; a failed lookup gives an
 * empty string.
 */
#include <windows.h>

#include "SerialPlatform.h"

void SetLastSystemError(int code) {
    SetLastError(static_cast<DWORD>(code));
}

std::string LastSystemErrorText() {
    const DWORD code = GetLastError();
    LPSTR buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer),
        0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    std::string text(buffer, length);
    LocalFree(buffer);
    return text;
}

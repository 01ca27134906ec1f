#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstring>
#endif

// The operating system's own text for an error code, asked for independently of the
// error object: strerror on POSIX, the system message table on Windows.
inline std::string SystemErrorText(int code) {
#if defined(_WIN32)
    LPSTR buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = length != 0 && buffer != nullptr ? std::string(buffer, length) : "";
    LocalFree(buffer);
    return text;
#else
    return std::strerror(code);
#endif
}

/*
 * Gives the file helpers for Windows. Each UTF-8 path is turned into a wide std::filesystem::path
 * and opened with _wfopen, so names outside the ANSI code page open too. OpenRegularFile checks
 * the kind by path with _wstat64, opens the file, then checks again through the open handle with
 * _fstat64. A name that cannot be converted fails before any system call.
 */
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "FileOpen.h"

namespace file_open {
namespace {

std::wstring WideMode(const char* mode) {
    std::wstring wide;
    // Widens each byte as it is; this gives the right wide form only because the mode strings such
    // as "rb" are ASCII.
    for (const char* p = mode; *p != '\0'; ++p) {
        wide += static_cast<wchar_t>(*p);
    }
    return wide;
}

// A name that is not UTF-8 (an argument in the ANSI code page) names no file.
bool WidePath(const std::string& utf8, std::filesystem::path& path) {
    // A conversion that throws filesystem_error is reported as false, so callers get a null result
    // and no exception.
    try {
        path = PathFromUtf8(utf8);
        return true;
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

std::string NotRegular(unsigned short mode) {
    // Only folders and character devices get their own wording; every other non-regular kind is
    // called a special file.
    const char* what = (mode & _S_IFMT) == _S_IFDIR   ? "a folder"
                       : (mode & _S_IFMT) == _S_IFCHR ? "a device"
                                                      : "a special file";
    return std::string("It is ") + what + ", not a regular file";
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, std::uintmax_t& size, std::string& error) {
    std::filesystem::path name;
    if (!WidePath(path, name)) {
        error = "The file name is not UTF-8 text";
        return nullptr;
    }
    struct _stat64 status {};
    if (::_wstat64(name.c_str(), &status) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if ((status.st_mode & _S_IFMT) != _S_IFREG) {
        error = NotRegular(status.st_mode);
        return nullptr;
    }
    std::FILE* file = ::_wfopen(name.c_str(), L"rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return nullptr;
    }
    // A device name (COM1, NUL) passes _wstat64 on some systems; the open handle tells.
    if (::_fstat64(::_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        error = NotRegular(status.st_mode);
        // The stream is closed before returning, so no handle stays open on a device.
        std::fclose(file);
        return nullptr;
    }
    size = static_cast<std::uintmax_t>(status.st_size);
    return file;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    std::filesystem::path name;
    if (!WidePath(path, name)) {
        // EILSEQ lets a caller that reads errno after the null return, as it would after fopen,
        // report the bad name.
        errno = EILSEQ;
        return nullptr;
    }
    return ::_wfopen(name.c_str(), WideMode(mode).c_str());
}

}  // namespace file_open

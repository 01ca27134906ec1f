/*
 * Opens files on POSIX systems and refuses anything but a regular file. The path is checked with
 * stat first, then the descriptor opened without blocking is checked again with fstat, so a file
 * swapped in between is still caught. A failure returns null with a message in error: strerror of
 * errno, or a description of the file's kind.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileOpen.h"

namespace file_open {
namespace {

std::string NotRegular(mode_t mode) {
    // Any kind not tested here is reported as a special file.
    const char* what = S_ISDIR(mode)    ? "a folder"
                       : S_ISFIFO(mode) ? "a FIFO (named pipe)"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                                        : "a special file";
    return std::string("It is ") + what + ", not a regular file";
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, std::uintmax_t& size, std::string& error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        error = NotRegular(status.st_mode);
        return nullptr;
    }
    // The path may have been replaced since: without O_NONBLOCK a FIFO put there now
    // would block the open until a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (::fstat(fd, &status) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        error = NotRegular(status.st_mode);
        ::close(fd);
        return nullptr;
    }
    // On success fdopen takes over the descriptor; it is closed here only when fdopen fails.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // The size comes from fstat on the open descriptor, so it describes the file that was actually
    // opened.
    size = static_cast<std::uintmax_t>(status.st_size);
    return file;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    // POSIX paths are byte strings, so the UTF-8 text passes to fopen unchanged.
    return std::fopen(path.c_str(), mode);
}

}  // namespace file_open

/*
 * POSIX last-error helpers: errno is set directly and read back as strerror text, which is empty
 * when errno is zero.
 */
#include <cerrno>
#include <cstring>

#include "SerialPlatform.h"

void SetLastSystemError(int code) {
    errno = code;
}

std::string LastSystemErrorText() {
    const int code = errno;
    if (code == 0) {
        return {};
    }
    const char* text = std::strerror(code);
    return text != nullptr ? std::string(text) : std::string();
}

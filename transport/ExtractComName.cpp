#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Cpi_SerialPort.h"

namespace {

// Shared by all calls: it keeps the previous result when a text names no port.
char portName[256];

void StorePath(const char* path, std::size_t length) {
    if (length >= sizeof portName) {
        length = sizeof portName - 1;
    }
    std::memcpy(portName, path, length);
    portName[length] = '\0';
}

// The ')' that closes the '(' at `open`, counting the pairs inside; null when the text
// ends first. A path such as "/dev/serial/my adapter (1)" holds a pair of its own.
const char* MatchingClose(const char* open) {
    int depth = 0;
    for (const char* p = open; *p != '\0'; ++p) {
        if (*p == '(') {
            ++depth;
        } else if (*p == ')' && --depth == 0) {
            return p;
        }
    }
    return nullptr;
}

// A device path: the whole text when it starts with '/', else the last parenthesised
// part (outermost, closed) that starts with '/', as in "FT232R USB UART (/dev/ttyUSB0)"
// or "Extra port (/dev/serial/my adapter (1))".
bool ExtractDevicePath(const char* text) {
    if (text[0] == '/') {
        StorePath(text, std::strlen(text));
        return true;
    }
    const char* found = nullptr;
    const char* foundClose = nullptr;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '(') {
            continue;
        }
        const char* close = MatchingClose(p);
        if (close == nullptr) {
            // Unclosed: the rest of the text is no group, but a later '(' may open one.
            continue;
        }
        if (p[1] == '/') {
            found = p;
            foundClose = close;
        }
        p = close;
    }
    if (found == nullptr) {
        return false;
    }
    StorePath(found + 1, static_cast<std::size_t>(foundClose - found - 1));
    return true;
}

// A name typed by the user as a path relative to the current folder ("pts/0"): the open
// would find it there too, but a message naming the full path says where it looked.
// Display texts of listed ports all end in a parenthesised part, so a text with '(' is
// never taken for such a path.
bool ExtractRelativePath(const char* text) {
    if (std::strchr(text, '/') == nullptr || std::strchr(text, '(') != nullptr) {
        return false;
    }
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    const std::string absolute =
        error ? std::string() : (folder / text).lexically_normal().generic_string();
    // A path too long for the port's name would open something else: keep it relative.
    if (absolute.empty() || absolute.size() >= sizeof portName - 1) {
        StorePath(text, std::strlen(text));
    } else {
        StorePath(absolute.c_str(), absolute.size());
    }
    return true;
}

// "COM" followed by a number above 0 as atoi reads it: blanks and a sign may come first.
bool ExtractComNumber(const char* text) {
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i + 4 <= length; ++i) {
        if (std::strncmp(text + i, "COM", 3) != 0) {
            continue;
        }
        long number = std::strtol(text + i + 3, nullptr, 10);
        if (number > INT_MAX) {
            number = INT_MAX;
        }
        if (number > 0) {
            std::snprintf(portName, sizeof portName, "COM%d", static_cast<int>(number));
            return true;
        }
    }
    return false;
}

}  // namespace

const char* ExtractComName(const char* text) {
    if (text != nullptr && !ExtractDevicePath(text) && !ExtractRelativePath(text)) {
        ExtractComNumber(text);
    }
    return portName;
}

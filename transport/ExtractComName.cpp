#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// A device path: the whole text when it starts with '/', else the last parenthesised
// part that starts with '/', as in "FT232R USB UART (/dev/ttyUSB0)".
bool ExtractDevicePath(const char* text) {
    if (text[0] == '/') {
        StorePath(text, std::strlen(text));
        return true;
    }
    const char* open = std::strrchr(text, '(');
    while (open != nullptr) {
        const char* close = std::strchr(open, ')');
        if (open[1] == '/' && close != nullptr) {
            StorePath(open + 1, static_cast<std::size_t>(close - open - 1));
            return true;
        }
        // Look for an earlier parenthesis.
        const char* earlier = nullptr;
        for (const char* p = text; p < open; ++p) {
            if (*p == '(') {
                earlier = p;
            }
        }
        open = earlier;
    }
    return false;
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
    if (text != nullptr && !ExtractDevicePath(text)) {
        ExtractComNumber(text);
    }
    return portName;
}

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Cpi_SerialPort.h"
#include "SerialPlatform.h"

namespace {

// Shared by all calls; it holds exactly what the port's name holds.
char portName[Cpi_SerialPort::kDeviceNameCapacity];

// A name that does not fit would open a different device: no name at all instead.
void StorePath(const char* path, std::size_t length) {
    if (length >= sizeof portName) {
        length = 0;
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

struct Group {
    const char* open;
    const char* close;
};

// The last closed group in [begin, end) that starts with '/', taken whole (its own pairs
// are part of the path); a group that does not is searched for one inside, as in
// "Desc (adapter (/dev/x))". Null `open` when there is none.
Group FindPathGroup(const char* begin, const char* end) {
    Group found{nullptr, nullptr};
    for (const char* p = begin; p < end; ++p) {
        if (*p != '(') {
            continue;
        }
        const char* close = MatchingClose(p);
        if (close == nullptr || close >= end) {
            // Unclosed: the rest of the text is no group, but a later '(' may open one.
            continue;
        }
        if (p[1] == '/') {
            found = {p, close};
        } else if (const Group inner = FindPathGroup(p + 1, close); inner.open != nullptr) {
            found = inner;
        }
        p = close;
    }
    return found;
}

// A device path: the whole text when it starts with '/', else the last parenthesised
// part that starts with '/', as in "FT232R USB UART (/dev/ttyUSB0)" or "Extra port
// (/dev/serial/my adapter (1))".
bool ExtractDevicePath(const char* text) {
    if (text[0] == '/') {
        StorePath(text, std::strlen(text));
        return true;
    }
    const Group found = FindPathGroup(text, text + std::strlen(text));
    if (found.open == nullptr) {
        return false;
    }
    StorePath(found.open + 1, static_cast<std::size_t>(found.close - found.open - 1));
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
    // A full path too long for the port's name: the open finds the relative one too.
    if (absolute.empty() || absolute.size() >= sizeof portName) {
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

// A device's name alone, as typed ("ttyUSB0"): one word without blanks, parentheses or
// separators, looked up in the system's device folder.
bool ExtractBareName(const char* text) {
    if (text[0] == '\0' || std::strpbrk(text, " \t\r\n()/\\") != nullptr) {
        return false;
    }
    const std::string path = std::string(DeviceFolder()) + text;
    StorePath(path.c_str(), path.size());
    return true;
}

}  // namespace

const char* ExtractComName(const char* text) {
    if (text == nullptr) {
        return portName;
    }
    // The previous result would open a port that this text does not name.
    if (!ExtractDevicePath(text) && !ExtractRelativePath(text) && !ExtractComNumber(text) &&
        !ExtractBareName(text)) {
        portName[0] = '\0';
    }
    return portName;
}

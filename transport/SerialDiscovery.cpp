/*
 * Builds the list of serial ports that can be offered for opening. DiscoverSerialPorts clears the
 * list, has the platform listing fill it, appends extra paths from an environment variable, and
 * only then completes the entries, so extra ports also get their missing names filled in and go
 * through the busy check. The remaining helpers serve the platform listing. NaturalLess orders
 * names by the value of the numbers inside them, AppendUsbFirst puts USB ports ahead of the
 * others, and MergeRegistryPorts adds COM names that no listed port already claims.
 */
#include "SerialDiscovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "SerialDiscoveryInternal.h"

namespace discovery {

void CompletePortList(std::vector<SSerInfo>& ports, bool skipBusyPorts) {
    for (auto it = ports.begin(); it != ports.end();) {
        // A port dropped here is erased in place, and the iterator that erase returns is kept, so
        // the loop does not advance twice.
        if (skipBusyPorts && !PortIsFree(it->devicePath)) {
            it = ports.erase(it);
            continue;
        }
        if (it->friendlyName.empty()) {
            it->friendlyName = it->portName;
        }
        if (it->description.empty()) {
            it->description = it->friendlyName;
            // The description is the friendly name without a trailing " (...)": "USB Serial
            // (COM3)" becomes "USB Serial". The text is kept whole when nothing stands before " ("
            // or when the first ')' is not the last character.
            const auto open = it->description.find(" (");
            const auto close = it->description.find(')');
            if (open != std::string::npos && open > 0 && close == it->description.size() - 1) {
                it->description.resize(open);
            }
        }
        // Runs after friendlyName has been filled, so an entry that had only a device path takes
        // its friendly name here.
        if (it->portName.empty()) {
            it->portName = it->friendlyName;
        }
        ++it;
    }
}

std::vector<std::string> ParseExtraPorts(const char* value) {
    std::vector<std::string> paths;
    if (value == nullptr) {
        return paths;
    }
    const std::string text(value);
    std::size_t start = 0;
    // Using <= lets a trailing part be read after the last colon. Empty parts, as in "a::b", a
    // trailing ':' or an empty value, are skipped. A repeated path keeps only its first place.
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string path = text.substr(start, end - start);
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(std::move(path));
        }
        start = end + 1;
    }
    return paths;
}

void AppendExtraPorts(std::vector<SSerInfo>& ports, const char* value) {
    for (const std::string& path : ParseExtraPorts(value)) {
        const bool listed = std::any_of(ports.begin(), ports.end(), [&](const SSerInfo& port) {
            return port.devicePath == path;
        });
        // A path the platform already listed is not added a second time.
        if (listed) {
            continue;
        }
        SSerInfo port;
        port.devicePath = path;
        port.friendlyName = "Extra port (" + path + ")";
        port.kind = PortKind::Extra;
        ports.push_back(std::move(port));
    }
}

bool NaturalLess(const std::string& a, const std::string& b) {
    auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Runs of digits compare by value, so "ttyS2" sorts before "ttyS10", since one digit is
        // fewer than two.
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) {
                ++endA;
            }
            while (endB < b.size() && isDigit(b[endB])) {
                ++endB;
            }
            // Compare by value: skip leading zeros, then the longer number is larger.
            std::size_t startA = i;
            std::size_t startB = j;
            // The check startA + 1 < endA keeps at least one digit, so "000" compares as "0"
            // rather than as nothing.
            while (startA + 1 < endA && a[startA] == '0') {
                ++startA;
            }
            while (startB + 1 < endB && b[startB] == '0') {
                ++startB;
            }
            const std::string_view numberA(a.data() + startA, endA - startA);
            const std::string_view numberB(b.data() + startB, endB - startB);
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            if (numberA != numberB) {
                return numberA < numberB;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // When one name is a prefix of the other, the shorter one sorts first.
    if (i < a.size() || j < b.size()) {
        return j < b.size();
    }
    // Equal by value ("ttyS01" and "ttyS1"): fall back to the plain order to stay strict.
    return a < b;
}

void AppendUsbFirst(std::vector<SSerInfo>& ports, std::vector<NamedPort> found) {
    // Within each group, stable_sort keeps equal names in the order they were found. The sorted
    // ports are appended after any entries already in the list.
    std::stable_sort(found.begin(), found.end(), [](const NamedPort& a, const NamedPort& b) {
        if (a.info.isUsb != b.info.isUsb) {
            return a.info.isUsb;
        }
        return NaturalLess(a.name, b.name);
    });
    for (NamedPort& port : found) {
        ports.push_back(std::move(port.info));
    }
}

std::string PlainComName(const std::string& name) {
    // Accepts "COM" in any case followed by digits with no leading zero, and returns it in upper
    // case. For example, "com5" gives "COM5", while "COM05" and "COMx" give an empty string.
    if (name.size() < 4 || name.size() > 12) {
        return {};
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) {
            return {};
        }
    }
    const std::string number = name.substr(3);
    if (number[0] == '0' || !std::all_of(number.begin(), number.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return {};
    }
    return "COM" + number;
}

std::string ComNameInFriendlyName(const std::string& friendlyName) {
    // Uses the last parenthesised part, so "USB Serial (COM3)" gives "COM3".
    const std::size_t open = friendlyName.rfind('(');
    const std::size_t close = friendlyName.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return {};
    }
    return PlainComName(friendlyName.substr(open + 1, close - open - 1));
}

void MergeRegistryPorts(std::vector<SSerInfo>& ports, const std::vector<std::string>& listedNames,
                        const std::vector<std::string>& registryNames) {
    // A listed port is known by the name the system gave it, by its friendly name's
    // "(COMn)" or by its open name.
    std::vector<std::string> known;
    for (const std::string& name : listedNames) {
        known.push_back(PlainComName(name));
    }
    constexpr std::string_view kOpenPrefix = "\\\\.\\";
    for (const SSerInfo& port : ports) {
        known.push_back(ComNameInFriendlyName(port.friendlyName));
        known.push_back(PlainComName(port.portName));
        if (port.devicePath.compare(0, kOpenPrefix.size(), kOpenPrefix) == 0) {
            known.push_back(PlainComName(port.devicePath.substr(kOpenPrefix.size())));
        }
    }
    std::vector<std::string> added;
    for (const std::string& name : registryNames) {
        const std::string plain = PlainComName(name);
        // A name that failed PlainComName is empty and is skipped before the lookup, so the empty
        // strings that sit in known match nothing.
        if (plain.empty() || std::find(known.begin(), known.end(), plain) != known.end()) {
            continue;
        }
        // Pushing the name onto known as well stops a name that appears twice in the registry from
        // being added twice.
        known.push_back(plain);
        added.push_back(plain);
    }
    std::sort(added.begin(), added.end(), NaturalLess);
    for (const std::string& name : added) {
        SSerInfo port;
        port.devicePath = std::string(kOpenPrefix) + name;
        port.friendlyName = "Serial port (" + name + ")";
        port.description = "Serial port";
        ports.push_back(std::move(port));
    }
}

std::string FormatSystemError(const char* format, unsigned long code) {
    char text[256];
    // The format must take exactly one unsigned long. snprintf cuts any longer message to 255
    // characters.
    std::snprintf(text, sizeof text, format, code);
    return text;
}

}  // namespace discovery

void DiscoverSerialPorts(std::vector<SSerInfo>& ports, bool skipBusyPorts) {
    ports.clear();
    discovery::ListPlatformPorts(ports);
    discovery::AppendExtraPorts(ports, std::getenv(kExtraPortsVariable));
    discovery::CompletePortList(ports, skipBusyPorts);
}

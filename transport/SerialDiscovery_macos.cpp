// Port discovery on macOS: every call-out device /dev/cu.* is a serial port. The
// call-out node opens without waiting for carrier, unlike its /dev/tty.* twin.

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "SerialDiscoveryInternal.h"

namespace discovery {
namespace {

// USB adapters name their nodes after the driver: usbserial, usbmodem, SLAB_USBtoUART,
// wchusbserial.
bool LooksLikeUsb(const std::string& name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("usb") != std::string::npos;
}

void ListCalloutPorts(std::vector<SSerInfo>& ports, const std::string& devRoot) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(devRoot.c_str()), ::closedir);
    if (!dir) {
        throw "Could not read " + devRoot + ". " +
            FormatSystemError("(err=%lx)", static_cast<unsigned long>(errno));
    }
    std::vector<NamedPort> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.rfind("cu.", 0) != 0) {
            continue;
        }
        NamedPort port;
        port.name = name;
        port.info.devicePath = devRoot + "/" + name;
        port.info.isUsb = LooksLikeUsb(name);
        port.info.description = port.info.isUsb ? "USB serial port" : "Serial port";
        port.info.kind = port.info.isUsb ? PortKind::UsbSerial : PortKind::Serial;
        port.info.friendlyName = port.info.description + " (" + port.info.devicePath + ")";
        found.push_back(std::move(port));
    }
    AppendUsbFirst(ports, std::move(found));
}

}  // namespace

void ListPlatformPorts(std::vector<SSerInfo>& ports) {
    ListCalloutPorts(ports, "/dev");
}

}  // namespace discovery

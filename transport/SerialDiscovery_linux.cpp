// Port discovery from sysfs. Only ttys backed by a device count: virtual consoles,
// pseudo-terminals and the console have no `device` link, and legacy UART slots that no
// hardware answers are recognised by their unknown UART type.

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "SerialDiscoveryInternal.h"

namespace fs = std::filesystem;

namespace discovery {
namespace {

bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// First line of a sysfs attribute without trailing blanks; empty when it cannot be read.
std::string ReadAttribute(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.pop_back();
    }
    return text;
}

// The directory itself and its ancestors, up to and including the sysfs root; stops
// early when a path leaves the root.
std::vector<fs::path> SelfAndAncestors(fs::path dir, const fs::path& root) {
    std::vector<fs::path> chain;
    for (;;) {
        const auto [rootEnd, dirPos] =
            std::mismatch(root.begin(), root.end(), dir.begin(), dir.end());
        if (rootEnd != root.end()) {
            break;
        }
        chain.push_back(dir);
        if (dir == root || dir.parent_path() == dir) {
            break;
        }
        dir = dir.parent_path();
    }
    return chain;
}

std::optional<fs::path> FindUsbDevice(const std::vector<fs::path>& chain) {
    for (const fs::path& dir : chain) {
        if (IsFile(dir / "idVendor") && IsFile(dir / "idProduct")) {
            return dir;
        }
    }
    return std::nullopt;
}

// Legacy 8250 slots are registered whether or not a UART sits behind them.
bool IsSerial8250(const std::vector<fs::path>& chain) {
    for (const fs::path& dir : chain) {
        std::error_code error;
        const fs::path driver = fs::read_symlink(dir / "driver", error);
        if (!error && driver.filename() == "serial8250") {
            return true;
        }
    }
    return false;
}

// Whether a UART answers behind the tty. sysfs gives the type of serial-core ports
// without opening them; older kernels leave only the ioctl for 8250 ports.
bool UartPresent(const fs::path& ttyDir, const std::vector<fs::path>& chain,
                 const std::string& devicePath, const UartTypeProbe& probe) {
    const fs::path typeFile = ttyDir / "type";
    if (IsFile(typeFile)) {
        const std::string type = ReadAttribute(typeFile);
        return !type.empty() && std::atoi(type.c_str()) != PORT_UNKNOWN;
    }
    if (!IsSerial8250(chain)) {
        return true;
    }
    const std::optional<int> type = probe(devicePath);
    return type.has_value() && *type != PORT_UNKNOWN;
}

std::string UsbPortName(const fs::path& usbDevice) {
    const std::string product = ReadAttribute(usbDevice / "product");
    if (!product.empty()) {
        return product;
    }
    const std::string manufacturer = ReadAttribute(usbDevice / "manufacturer");
    if (!manufacturer.empty()) {
        return manufacturer + " USB serial port";
    }
    return "USB serial port " + ReadAttribute(usbDevice / "idVendor") + ":" +
           ReadAttribute(usbDevice / "idProduct");
}

std::string ReadError(const fs::path& dir, const std::error_code& error) {
    return "Could not read " + dir.string() + ". " +
           FormatSystemError("(err=%lx)", static_cast<unsigned long>(error.value()));
}

}  // namespace

std::optional<int> ProbeUartType(const std::string& devicePath) {
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    serial_struct info{};
    const int result = ::ioctl(fd, TIOCGSERIAL, &info);
    ::close(fd);
    if (result != 0) {
        return std::nullopt;
    }
    return info.type;
}

void ListSysfsPorts(std::vector<SSerInfo>& ports, const std::string& sysfsRoot,
                    const std::string& devRoot, const UartTypeProbe& probe) {
    const fs::path ttyClass = fs::path(sysfsRoot) / "class" / "tty";
    std::error_code error;
    fs::directory_iterator entries(ttyClass, error);
    if (error == std::errc::no_such_file_or_directory) {
        return;  // no tty class at all (a minimal container): no ports
    }
    if (error) {
        throw ReadError(ttyClass, error);
    }
    const fs::path root = fs::canonical(sysfsRoot, error);

    std::vector<NamedPort> found;
    std::error_code walkError;
    for (; entries != fs::directory_iterator(); entries.increment(walkError)) {
        const std::string name = entries->path().filename().string();
        const fs::path ttyDir = fs::canonical(entries->path(), error);
        if (error) {
            continue;
        }
        const fs::path device = fs::canonical(ttyDir / "device", error);
        if (error) {
            continue;  // no backing device: a virtual terminal, pty or the console
        }
        const std::vector<fs::path> chain = SelfAndAncestors(device, root);
        const std::string devicePath = devRoot + "/" + name;

        NamedPort port;
        port.name = name;
        port.info.devicePath = devicePath;
        if (const std::optional<fs::path> usbDevice = FindUsbDevice(chain)) {
            port.info.isUsb = true;
            port.info.description = UsbPortName(*usbDevice);
        } else {
            if (!UartPresent(ttyDir, chain, devicePath, probe)) {
                continue;
            }
            port.info.description = "Serial port";
            port.info.kind = PortKind::Serial;
        }
        port.info.friendlyName = port.info.description + " (" + devicePath + ")";
        found.push_back(std::move(port));
    }

    AppendUsbFirst(ports, std::move(found));
    // Like every lister, keep what was found before the failure.
    if (walkError) {
        throw ReadError(ttyClass, walkError);
    }
}

void ListPlatformPorts(std::vector<SSerInfo>& ports) {
    ListSysfsPorts(ports, "/sys", "/dev", ProbeUartType);
}

}  // namespace discovery

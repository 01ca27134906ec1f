// Port discovery on Windows. Systems from major version 5 on list the device interfaces
// of the serial-port class, merged with the registry's list of serial ports, which also
// holds the ports that no device interface announces (virtual, Bluetooth and some vendors'
// drivers; wine's ports); older NT systems get COM1 to COM16 untested; the rest walk the
// registry tree HKLM\Enum.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "SerialDiscoveryInternal.h"

namespace discovery {
namespace {

// The device-interface class of serial ports, {86E0D1E0-8089-11D0-9CE4-08003E301F73}.
const GUID kSerialPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

constexpr DWORD kRegistryTextSize = 128;
constexpr DWORD kPropertySize = 256;
// A 256-character path and its NUL after the record's size field.
constexpr DWORD kDetailBufferSize = 261;
constexpr const char* kOpenPrefix = "\\\\.\\";

struct DeviceSetRelease {
    void operator()(void* set) const { SetupDiDestroyDeviceInfoList(set); }
};
using DeviceSet = std::unique_ptr<void, DeviceSetRelease>;

struct KeyClose {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

Key OpenKey(HKEY parent, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return Key();
    }
    return Key(key);
}

bool EnumSubkey(HKEY key, DWORD index, std::string& name) {
    char buffer[kRegistryTextSize] = {};
    DWORD size = kRegistryTextSize;
    if (RegEnumKeyExA(key, index, buffer, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    name.assign(buffer, size);
    return true;
}

// Registry texts need not end in a NUL; never read past the buffer.
bool QueryText(HKEY key, const char* valueName, std::string& text) {
    char buffer[kRegistryTextSize] = {};
    DWORD size = kRegistryTextSize;
    if (RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer),
                         &size) != ERROR_SUCCESS) {
        return false;
    }
    text.assign(buffer, strnlen(buffer, size));
    return true;
}

// Reads a text property into the fixed buffer; a longer one counts as unreadable.
bool ReadDeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, std::string& text) {
    char buffer[kPropertySize] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr,
                                           reinterpret_cast<PBYTE>(buffer), kPropertySize,
                                           nullptr)) {
        return false;
    }
    text.assign(buffer, strnlen(buffer, kPropertySize));
    return true;
}

// The COM name that the device's driver gave the port, from its hardware key; empty when
// the key or the value cannot be read.
std::string DevicePortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const HKEY raw = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (raw == INVALID_HANDLE_VALUE) {
        return {};
    }
    const Key key(raw);
    std::string name;
    if (!QueryText(key.get(), "PortName", name)) {
        return {};
    }
    return name;
}

// The names (COM1, ...) in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, in the registry's order.
// A system that never had a serial port has no such key: no names.
std::vector<std::string> RegistryPortNames() {
    std::vector<std::string> names;
    const Key key = OpenKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    if (!key) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        char valueName[kRegistryTextSize] = {};
        DWORD valueNameSize = kRegistryTextSize;
        char data[kRegistryTextSize] = {};
        DWORD dataSize = kRegistryTextSize;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key.get(), index, valueName, &valueNameSize, nullptr,
                                          &type, reinterpret_cast<LPBYTE>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // A value too long for the buffers names no COM port: go on with the next.
        if (result == ERROR_SUCCESS && type == REG_SZ) {
            names.emplace_back(data, strnlen(data, dataSize));
        } else if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) {
            break;
        }
    }
    return names;
}

void ListDevicePorts(std::vector<SSerInfo>& ports, std::vector<std::string>& listedNames) {
    const HDEVINFO rawSet = SetupDiGetClassDevsA(&kSerialPortInterface, nullptr, nullptr,
                                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (rawSet == INVALID_HANDLE_VALUE) {
        throw FormatSystemError("SetupDiGetClassDevs failed. (err=%lx)", GetLastError());
    }
    const DeviceSet set(rawSet);
    // Declared after the set so that the buffer goes first when an error leaves here.
    std::vector<char> detailBuffer(kDetailBufferSize);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailBuffer.data());

    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(rawSet, nullptr, &kSerialPortInterface, index,
                                         &interfaceData)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_ITEMS) {
                break;
            }
            throw FormatSystemError("SetupDiEnumDeviceInterfaces failed. (err=%lx)", error);
        }

        std::fill(detailBuffer.begin(), detailBuffer.end(), '\0');
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiGetDeviceInterfaceDetailA(rawSet, &interfaceData, detail, kDetailBufferSize,
                                              nullptr, &device)) {
            throw FormatSystemError("SetupDiGetDeviceInterfaceDetail failed. (err=%lx)",
                                    GetLastError());
        }

        std::string friendlyName;
        std::string description;
        const bool named = ReadDeviceProperty(rawSet, device, SPDRP_FRIENDLYNAME, friendlyName) &&
                           ReadDeviceProperty(rawSet, device, SPDRP_DEVICEDESC, description);
        std::string location;
        const bool isUsb =
            ReadDeviceProperty(rawSet, device, SPDRP_LOCATION_INFORMATION, location) &&
            location.compare(0, 3, "USB") == 0;
        if (!named) {
            continue;
        }
        listedNames.push_back(DevicePortName(rawSet, device));

        const std::size_t pathRoom =
            kDetailBufferSize - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        SSerInfo port;
        port.devicePath.assign(detail->DevicePath, strnlen(detail->DevicePath, pathRoom));
        port.friendlyName = friendlyName;
        port.isUsb = isUsb;
        port.description = description;
        ports.push_back(std::move(port));
    }
}

void ListNumberedPorts(std::vector<SSerInfo>& ports) {
    for (int number = 1; number <= 16; ++number) {
        SSerInfo port;
        port.portName = "COM" + std::to_string(number);
        port.devicePath = kOpenPrefix + port.portName;
        ports.push_back(std::move(port));
    }
}

void ReadEnumInstances(std::vector<SSerInfo>& ports, HKEY deviceKey, bool isUsb) {
    std::string instanceName;
    for (DWORD index = 0; EnumSubkey(deviceKey, index, instanceName); ++index) {
        const Key instance = OpenKey(deviceKey, instanceName);
        if (!instance) {
            throw "Could not read from HKLM\\Enum\\...\\" + instanceName;
        }
        SSerInfo port;
        if (!QueryText(instance.get(), "PORTNAME", port.portName)) {
            continue;
        }
        if (!QueryText(instance.get(), "FRIENDLYNAME", port.friendlyName)) {
            port.friendlyName.clear();
        }
        port.devicePath = kOpenPrefix + port.portName;
        port.isUsb = isUsb;

        // One port may be registered under several instances: the last one wins, at
        // the place of the first.
        const auto same = std::find_if(ports.begin(), ports.end(), [&](const SSerInfo& listed) {
            return listed.portName == port.portName;
        });
        if (same != ports.end()) {
            *same = std::move(port);
        } else {
            ports.push_back(std::move(port));
        }
    }
}

void ListEnumKeyPorts(std::vector<SSerInfo>& ports) {
    const Key enumKey = OpenKey(HKEY_LOCAL_MACHINE, "Enum");
    if (!enumKey) {
        throw std::string("Could not read from HKLM\\Enum");
    }
    std::string enumeratorName;
    for (DWORD index = 0; EnumSubkey(enumKey.get(), index, enumeratorName); ++index) {
        const Key enumerator = OpenKey(enumKey.get(), enumeratorName);
        if (!enumerator) {
            throw "Could not read from HKLM\\Enum\\" + enumeratorName;
        }
        const bool isUsb = enumeratorName == "USBPORTS";
        std::string deviceName;
        for (DWORD deviceIndex = 0; EnumSubkey(enumerator.get(), deviceIndex, deviceName);
             ++deviceIndex) {
            if (!isUsb && deviceName != "*PNP0500" && deviceName != "*PNP0501") {
                continue;
            }
            const Key device = OpenKey(enumerator.get(), deviceName);
            if (!device) {
                throw "Could not read from HKLM\\Enum\\" + enumeratorName + "\\" + deviceName;
            }
            ReadEnumInstances(ports, device.get(), isUsb);
        }
    }
}

bool QueryVersion(OSVERSIONINFOA& version) {
    // Deprecated, but the choice of lister depends on the real major version and
    // platform id, which is what it reports.
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return GetVersionExA(&version) != FALSE;
#if defined(_MSC_VER)
#pragma warning(pop)
#else
#pragma GCC diagnostic pop
#endif
}

}  // namespace

void ListPlatformPorts(std::vector<SSerInfo>& ports) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!QueryVersion(version)) {
        throw FormatSystemError("Could not get OS version. (err=%lx)", GetLastError());
    }
    if (version.dwMajorVersion >= 5) {
        std::vector<std::string> listedNames;
        ListDevicePorts(ports, listedNames);
        MergeRegistryPorts(ports, listedNames, RegistryPortNames());
    } else if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        ListNumberedPorts(ports);
    } else {
        ListEnumKeyPorts(ports);
    }
}

bool PortIsFree(const std::string& devicePath) {
    const HANDLE handle = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

}  // namespace discovery

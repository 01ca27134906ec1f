#pragma once

// The parts of port discovery that tests reach directly. Not for use outside transport/.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SerialDiscovery.h"

namespace discovery {

// Provided by the platform's file.

// Appends the ports that the operating system reports, in discovery order.
void ListPlatformPorts(std::vector<SSerInfo>& ports);
// The busy test: true when the port can be opened for exclusive use right now. Whatever
// it opens is released before it returns.
bool PortIsFree(const std::string& devicePath);

// Shared by every platform.

// Completes every record: drops busy ports when asked, then fills the empty names.
void CompletePortList(std::vector<SSerInfo>& ports, bool skipBusyPorts);
// The device paths of an extra-ports value ("a:b:c"), empty items left out, each once.
std::vector<std::string> ParseExtraPorts(const char* value);
// Appends a record for every path in `value` that the list does not already hold.
void AppendExtraPorts(std::vector<SSerInfo>& ports, const char* value);
// Orders names so that embedded numbers compare by value: ttyUSB2 before ttyUSB10.
bool NaturalLess(const std::string& a, const std::string& b);

// A port found by walking device nodes: its node name orders it.
struct NamedPort {
    std::string name;  // e.g. ttyUSB0
    SSerInfo info;
};
// Appends the USB ports (the likely instrument cables) first, then the others, each group
// in natural name order.
void AppendUsbFirst(std::vector<SSerInfo>& ports, std::vector<NamedPort> found);
// "COM" and a port number (any case, no leading zero) as "COM<number>"; empty for any
// other name. Only such names survive the way from the shown text to the opened port.
std::string PlainComName(const std::string& name);
// The port name in the last "(COMn)" of a system's friendly name, empty when there is none.
std::string ComNameInFriendlyName(const std::string& friendlyName);
// Adds the ports of the registry's list of serial ports (SERIALCOMM) that the device walk
// did not list: virtual, Bluetooth and some vendors' ports are only there. `listedNames`
// are the COM names of the records already in `ports`. Each added port is "\\.\COMn",
// shown as a plain serial port; names that are no COM name are left out, no port comes
// twice, and the added ones follow in port-number order whatever order the registry gave.
void MergeRegistryPorts(std::vector<SSerInfo>& ports, const std::vector<std::string>& listedNames,
                        const std::vector<std::string>& registryNames);
// Formats a message with one "%lx" (the system's error code).
std::string FormatSystemError(const char* format, unsigned long code);

#if defined(__linux__)
// The UART type of a legacy serial port as TIOCGSERIAL reports it (PORT_UNKNOWN is 0);
// nothing when the port cannot be opened or asked.
using UartTypeProbe = std::function<std::optional<int>(const std::string& devicePath)>;
std::optional<int> ProbeUartType(const std::string& devicePath);

// Walks <sysfsRoot>/class/tty and appends the real serial ports: USB ports first, then
// the others, each group in natural name order. Device paths are <devRoot>/<name>.
// `probe` is asked only about serial8250 ports whose UART type sysfs does not give.
void ListSysfsPorts(std::vector<SSerInfo>& ports, const std::string& sysfsRoot,
                    const std::string& devRoot, const UartTypeProbe& probe);
#endif

}  // namespace discovery

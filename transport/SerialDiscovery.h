#pragma once

#include <string>
#include <vector>

// One discovered serial port.
struct SSerInfo {
    std::string devicePath;    // the name that opens the port
    std::string portName;      // the text shown in the port list
    std::string friendlyName;  // display name, e.g. "FT232R USB UART (/dev/ttyUSB0)"
    bool isUsb = false;
    std::string description;  // friendlyName without a trailing parenthesised part
};

// Fills `ports` with the serial ports of this machine in discovery order. Failures are
// thrown as std::string holding the message; entries found before stay in the list.
void DiscoverSerialPorts(std::vector<SSerInfo>& ports, bool skipBusyPorts);

// The environment variable that names extra device paths (separated by ':') to append
// after the discovered ports: the simulator's pseudo-terminal, socat bridges, ...
inline constexpr const char* kExtraPortsVariable = "VANDREL_EXTRA_PORTS";

#pragma once

#include <string>
#include <vector>

// What a port is, when its name is one of ours rather than the system's, so that a
// program can name it in its user's language.
enum class PortKind { System, Serial, UsbSerial, Extra };

// One discovered serial port.
struct SSerInfo {
    std::string devicePath;    // the name that opens the port
    std::string portName;      // the text shown in the port list
    std::string friendlyName;  // display name, e.g. "FT232R USB UART (/dev/ttyUSB0)"
    bool isUsb = false;
    std::string description;  // friendlyName without a trailing parenthesised part
    PortKind kind = PortKind::System;  // not System: the names above are generic English
};

// Fills `ports` with the serial ports of this machine in discovery order. Failures are
// thrown as std::string holding the message; entries found before stay in the list.
void DiscoverSerialPorts(std::vector<SSerInfo>& ports, bool skipBusyPorts);

// The environment variable that names extra device paths (separated by ':') to append
// after the discovered ports: the simulator's pseudo-terminal, socat bridges, ...
inline constexpr const char* kExtraPortsVariable = "VANDREL_EXTRA_PORTS";

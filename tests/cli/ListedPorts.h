#pragma once

#include <string>
#include <vector>

#include "CVandrelDlg.h"

// Port discovery that finds exactly `listed`, named as the extra ports of the environment
// are; `asked`, when given, is set once discovery ran.
inline CVandrelDlg::PortDiscovery ListedPorts(std::vector<std::string> listed,
                                              bool* asked = nullptr) {
    return [listed = std::move(listed), asked](std::vector<SSerInfo>& ports, bool) {
        if (asked != nullptr) {
            *asked = true;
        }
        for (const std::string& path : listed) {
            SSerInfo port;
            port.devicePath = path;
            port.portName = "Extra port (" + path + ")";
            port.friendlyName = port.portName;
            ports.push_back(port);
        }
    };
}

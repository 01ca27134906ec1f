#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CVandrelDlg.h"
#include "Strings.h"

// Whether this build has a firmware of its own, and whether that is the generated demo.
bool BuiltInFirmwareBuilt();
bool BuiltInFirmwareIsDemo();

// Where the command-line updater runs: its streams and the few things a test replaces.
struct FlashEnvironment {
    FlashEnvironment(std::ostream& output, std::ostream& errors) : out(output), err(errors) {}

    std::ostream& out;
    std::ostream& err;
    bool terminal = false;  // `out` is a terminal: draw the progress bar in place
    Language language = Language::English;
    // The built-in image (header, body, NUL); null: the one built into the program.
    char* embeddedImage = nullptr;
    // Without a built-in firmware an update needs a file; the demo is named as one.
    bool builtInFirmware = BuiltInFirmwareBuilt();
    bool builtInDemo = BuiltInFirmwareIsDemo();
    // Port discovery; empty: the system's.
    CVandrelDlg::PortDiscovery discoverPorts;
    // True once the user asked to stop (Ctrl-C); empty: never.
    std::function<bool()> interruptRequested;
    // True once the terminal hung up (SIGHUP); empty: never.
    std::function<bool()> hangUpRequested;
};

// Runs `vandrel-flash` with the arguments after the program's name; returns the exit
// status (see FlashUsage).
int RunFlashProgram(const std::vector<std::string>& arguments, FlashEnvironment& environment);

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Strings.h"

// What `vandrel-flash [--port PORT|auto] [--trace FILE] [--verify] [--list-ports] [FIRMWARE]`
// asks.
struct FlashOptions {
    std::string port = "auto";  // "auto" (any letter case): search like the dialog's "Auto"
    std::string traceFile;      // empty: no trace
    bool listPorts = false;
    bool verify = false;  // M32C/87: read the programmed pages back before locking
    bool help = false;
    std::string firmware;  // empty: the built-in image
};

struct FlashArguments {
    std::optional<FlashOptions> options;  // empty when the arguments are wrong
    std::string error;                    // why, then
};

// The arguments after the program's name.
FlashArguments ParseFlashArguments(const std::vector<std::string>& arguments);

bool IsAutoPort(const std::string& port);

// The usage text with every exit status.
std::string FlashUsage();

// The user's language as the C library would pick the messages' locale: the first set
// and non-empty of LC_ALL, LC_MESSAGES and LANG; English when none is.
Language LanguageFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang);

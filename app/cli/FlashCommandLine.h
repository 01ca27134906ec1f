#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Strings.h"
#include "UnitType.h"

// The flash could not be read or saved (--read, --backup); the instrument is unchanged.
inline constexpr int kExitReadFailed = 12;

// What the command line asks; the usage text lists every form.
struct FlashOptions {
    std::string port = "auto";  // "auto" (any letter case): search like the dialog's "Auto"
    std::string traceFile;      // empty: no trace
    bool listPorts = false;
    bool verify = false;  // M32C/87: read the programmed pages back before locking
    bool help = false;
    bool version = false;
    bool info = false;        // connect, report the boot loader, change nothing
    std::string readFile;     // read the flash into this file instead of an update
    std::string checkFile;    // check this firmware file offline
    std::string backupFile;   // an update reads the flash into this file before the erase
    bool force = false;       // --read/--backup may overwrite an existing file
    std::optional<UnitType> unit;  // --unit: instead of the unit type the file name gives
    std::string firmware;     // empty: the built-in image
};

struct FlashArguments {
    std::optional<FlashOptions> options;  // empty when the arguments are wrong
    std::string error;                    // why, then
};

// The arguments after the program's name.
FlashArguments ParseFlashArguments(const std::vector<std::string>& arguments);

bool IsAutoPort(const std::string& port);

// The unit type that an update takes from a firmware's file name (its folders ignored);
// `named` tells whether the name gave it or MERO was assumed.
UnitType UnitTypeOfFile(const std::string& path, bool* named = nullptr);
const char* UnitName(UnitType unit);
// A file that --read or --backup writes is written back with the unit type its name
// gives; a name that gives another one than `unit` would change the line speed. Empty
// when the name fits, else why not and the name to give instead.
std::string UnitNameRefusal(const std::string& option, const std::string& path, UnitType unit);

// The usage text with every exit status.
std::string FlashUsage();

// The user's language as the C library would pick the messages' locale: the first set
// and non-empty of LC_ALL, LC_MESSAGES and LANG; English when none is.
Language LanguageFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang);

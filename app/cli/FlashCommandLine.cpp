#include "FlashCommandLine.h"

#include <algorithm>
#include <cctype>

#include "UpdateEnd.h"

namespace {

// "--name VALUE" or "--name=VALUE"; advances `index` past a separate value.
std::optional<std::string> OptionValue(const std::vector<std::string>& arguments,
                                       std::size_t& index, const std::string& name,
                                       std::string& error) {
    const std::string& argument = arguments[index];
    if (argument.size() > name.size() && argument.compare(0, name.size() + 1, name + "=") == 0) {
        return argument.substr(name.size() + 1);
    }
    if (index + 1 >= arguments.size()) {
        error = name + " needs a value";
        return std::nullopt;
    }
    return arguments[++index];
}

bool Matches(const std::string& argument, const std::string& name) {
    return argument == name || argument.compare(0, name.size() + 1, name + "=") == 0;
}

std::optional<UnitType> ParseUnit(const std::string& text) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (UnitType unit : {MERO, SELK, TOVA}) {
        if (upper == UnitName(unit)) {
            return unit;
        }
    }
    return std::nullopt;
}

std::string FileName(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

std::string UnitNameRefusal(const std::string& option, const std::string& path, UnitType unit) {
    const UnitType named = UnitTypeOfFile(path);
    if (named == unit) {
        return {};
    }
    std::string fix;
    if (unit == MERO) {
        fix = "a name without SELK, PALVO or TOVA in it";
    } else {
        const std::string name = FileName(path);
        const std::size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        fix = std::string("a name with ") + UnitName(unit) + " in it, such as '" + stem + "-" +
              UnitName(unit) + extension + "'";
    }
    return option + " " + path + ": an update takes the unit type " + UnitName(named) +
           " from this name, not " + UnitName(unit) + ", and would write it back at the " +
           "wrong line speed; give the file " + fix;
}

const char* UnitName(UnitType unit) {
    switch (unit) {
        case SELK:
            return "SELK";
        case TOVA:
            return "TOVA";
        case MERO:
            break;
    }
    return "MERO";
}

UnitType UnitTypeOfFile(const std::string& path, bool* named) {
    const std::string name = FileName(path);
    const UnitType unit = UnitTypeFromName(name);
    if (named != nullptr) {
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        *named = unit != MERO || upper.find("MERO") != std::string::npos;
    }
    return unit;
}

bool IsAutoPort(const std::string& port) {
    static const std::string kAuto = "auto";
    if (port.size() != kAuto.size()) {
        return false;
    }
    for (std::size_t i = 0; i < port.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(port[i])) != kAuto[i]) {
            return false;
        }
    }
    return true;
}

FlashArguments ParseFlashArguments(const std::vector<std::string>& arguments) {
    FlashArguments result;
    FlashOptions options;
    bool firmwareGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            if (firmwareGiven) {
                result.error = "only one firmware file can be given ('" + options.firmware +
                               "', '" + argument + "')";
                return result;
            }
            if (argument.empty()) {
                result.error = "the firmware path is empty";
                return result;
            }
            options.firmware = argument;
            firmwareGiven = true;
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--list-ports") {
            options.listPorts = true;
        } else if (argument == "--verify") {
            options.verify = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--info") {
            options.info = true;
        } else if (argument == "--force") {
            options.force = true;
        } else if (Matches(argument, "--read") || Matches(argument, "--check") ||
                   Matches(argument, "--backup")) {
            const std::string name = argument.substr(0, argument.find('='));
            const std::optional<std::string> value =
                OptionValue(arguments, i, name, result.error);
            if (!value) {
                return result;
            }
            if (value->empty()) {
                result.error = name + " needs a file name";
                return result;
            }
            (name == "--read" ? options.readFile
                              : name == "--check" ? options.checkFile : options.backupFile) = *value;
        } else if (Matches(argument, "--unit")) {
            const std::optional<std::string> value =
                OptionValue(arguments, i, "--unit", result.error);
            if (!value) {
                return result;
            }
            options.unit = ParseUnit(*value);
            if (!options.unit) {
                result.error = "--unit takes MERO, SELK or TOVA, not '" + *value + "'";
                return result;
            }
        } else if (Matches(argument, "--port")) {
            const std::optional<std::string> value =
                OptionValue(arguments, i, "--port", result.error);
            if (!value) {
                return result;
            }
            if (value->empty()) {
                result.error = "--port needs a port name or 'auto'";
                return result;
            }
            options.port = *value;
        } else if (Matches(argument, "--trace")) {
            const std::optional<std::string> value =
                OptionValue(arguments, i, "--trace", result.error);
            if (!value) {
                return result;
            }
            if (value->empty()) {
                result.error = "--trace needs a file name";
                return result;
            }
            options.traceFile = *value;
        } else {
            result.error = "unknown option '" + argument + "'";
            return result;
        }
    }
    if (options.help || options.version) {
        result.options = options;
        return result;
    }
    const int modes = (options.info ? 1 : 0) + (options.readFile.empty() ? 0 : 1) +
                      (options.checkFile.empty() ? 0 : 1) + (options.listPorts ? 1 : 0);
    const bool update = modes == 0;
    if (modes > 1) {
        result.error = "--info, --read, --check and --list-ports go one at a time";
    } else if (!update && firmwareGiven) {
        result.error = "a firmware file ('" + options.firmware + "') is written only by an update";
    } else if (!update && (options.verify || !options.backupFile.empty())) {
        result.error = "--verify and --backup belong to an update";
    } else if (options.force && options.readFile.empty() && options.backupFile.empty()) {
        result.error = "--force goes with --read or --backup";
    } else if (options.listPorts && options.unit) {
        result.error = "--unit does not go with --list-ports";
    } else if (!options.readFile.empty()) {
        const UnitType unit = options.unit.value_or(MERO);
        result.error = unit == TOVA ? "TOVA instruments cannot be read: their boot loader has "
                                      "no command that reads the flash"
                                    : UnitNameRefusal("--read", options.readFile, unit);
    }
    if (result.error.empty()) {
        result.options = options;
    }
    return result;
}

std::string FlashUsage() {
    std::string text =
        "usage: vandrel-flash [--port PORT|auto] [--trace FILE] [--unit UNIT] [--verify]\n"
        "                     [--backup FILE [--force]] [FIRMWARE]\n"
        "       vandrel-flash --info [--port PORT|auto] [--unit UNIT] [--trace FILE]\n"
        "       vandrel-flash --read FILE [--force] [--port PORT|auto] [--unit MERO|SELK]\n"
        "                     [--trace FILE]\n"
        "       vandrel-flash --check FIRMWARE [--unit UNIT]\n"
        "       vandrel-flash --list-ports | --help | --version\n"
        "\n"
        "Updates a flight instrument's firmware over a serial port, with the same update\n"
        "procedure as the dialog; identifies the boot loader, reads the flash into a file\n"
        "and checks a firmware file.\n"
        "\n"
        "  FIRMWARE        a .mot (plain) or .moc (enciphered) S-record file. Without it:\n"
        "                  the firmware built into the program, when it has one.\n"
        "  --port PORT     the serial port: a device path (/dev/ttyUSB0) or COM name (COM3);\n"
        "                  'auto' (default) tries every listed port, as the dialog's \"Auto\".\n"
        "  --unit UNIT     MERO, SELK or TOVA: the instrument family, instead of the one the\n"
        "                  firmware's file name gives. It decides the protocol and the line\n"
        "                  speed (TOVA and MERO 57600 Bd, SELK 19200 Bd).\n"
        "  --trace FILE    write the trace log (every byte on the line) to FILE; never the\n"
        "                  firmware itself nor an existing .mot or .moc file\n"
        "  --verify        M32C/87 instruments: read every programmed page back before\n"
        "                  locking; a difference fails the transfer (45 ms a page at 57600 Bd)\n"
        "  --backup FILE   M32C/87 instruments: read the flash into FILE (as --read) after\n"
        "                  the ID check; if that fails or is interrupted nothing is erased\n"
        "  --info          connect as an update does, print the port, the family, the boot\n"
        "                  loader's version and the line speed reached, return the boot\n"
        "                  loader to 9600 baud; nothing is unlocked, erased or written\n"
        "  --read FILE     M32C/87 instruments: read the user flash (0xF00000-0xFFFFFF) into\n"
        "                  FILE as S-records (.mot plain, .moc enciphered), a file that\n"
        "                  'vandrel-flash FILE' writes back; nothing is erased or written.\n"
        "                  FILE's name must give the instrument's unit type (see below).\n"
        "  --force         --read and --backup may replace an existing FILE\n"
        "  --check FIRMWARE  load and check FIRMWARE as an update would, without a port;\n"
        "                  print its unit type, records, bytes, addresses, pages and the\n"
        "                  estimated update time\n"
        "  --list-ports    list the serial ports found (name, device path, USB or not)\n"
        "  --help          this text\n"
        "  --version       the program's version\n"
        "\n"
        "The unit type comes from the firmware's file name (its folders are ignored, and so\n"
        "is the letter case): \"SELK\" or \"PALVO\" in the name gives SELK, \"TOVA\" gives\n"
        "TOVA, any other name MERO. --unit overrides it. Files written by --read and\n"
        "--backup are named so that writing them back takes the same unit type.\n"
        "\n"
        "Extra ports, such as the simulator's pseudo-terminal, are named in VANDREL_EXTRA_PORTS\n"
        "(paths separated by ':'). Texts are German when LC_ALL, LC_MESSAGES or LANG names a\n"
        "German locale. Ctrl-C (or SIGTERM) cancels the update: before the erase nothing more\n"
        "is sent but the return of the boot loader to 9600 baud; after the erase the current\n"
        "page or record is finished, the flash locked and 9600 baud restored; once the\n"
        "last page or record is taken the update completes (during --verify: written but\n"
        "not verified). A second Ctrl-C ends the program at once. Ctrl-C during --read or\n"
        "--backup stops the read, deletes the partial file and restores 9600 baud.\n"
        "\n"
        "Exit status:\n";
    auto row = [&text](int code, const std::string& what) {
        std::string number = std::to_string(code);
        number.resize(5, ' ');
        text += "  " + number + what + "\n";
    };
    row(ExitCode(UpdateEnd::Completed), Describe(UpdateEnd::Completed));
    row(ExitCode(UpdateEnd::Unknown), "internal error, or the port listing failed");
    row(kExitUsage, "bad usage");
    for (UpdateEnd end :
         {UpdateEnd::LoadFailed, UpdateEnd::InvalidFirmware, UpdateEnd::NoConnection,
          UpdateEnd::SpeedChangeFailed, UpdateEnd::EraseFailed, UpdateEnd::TransferFailed,
          UpdateEnd::CommunicationError, UpdateEnd::CancelledAfterErase,
          UpdateEnd::WrittenNotVerified}) {
        row(ExitCode(end), Describe(end));
    }
    row(kExitReadFailed,
        "the flash could not be read or saved (--read, --backup); the instrument is "
        "unchanged");
    row(kExitInterrupted,
        "interrupted (Ctrl-C, SIGTERM) before the erase; the instrument was not changed, the "
        "boot loader was left at 9600 baud and the port closed");
    return text;
}

Language LanguageFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value != nullptr && *value != '\0') {
            return LanguageFromLocaleName(value);
        }
    }
    return Language::English;
}

/*
 * Turns vandrel-flash's arguments into FlashOptions, and builds the usage and exit-status text.
 * The arguments are scanned once. An argument that does not start with '-', and every argument
 * after "--", is the firmware path. Flags set booleans, and value options take "--name VALUE" or
 * "--name=VALUE". After the scan, --help and --version skip every combination check. Otherwise at
 * most one of --info, --read, --check and --list-ports may be given, and none of them means an
 * update. UnitNameRefusal rejects a --read file whose name would give another unit type when the
 * file is written back.
 */
#include "FlashCommandLine.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "UpdateEnd.h"

namespace {

// "--name VALUE" or "--name=VALUE"; advances `index` past a separate value.
std::optional<std::string> OptionValue(const std::vector<std::string>& arguments,
                                       std::size_t& index, const std::string& name,
                                       std::string& error) {
    const std::string& argument = arguments[index];
    // "--name=VALUE" is taken only when the argument is longer than the name and '=' follows it;
    // "--port=" gives an empty value, which the callers refuse. Otherwise the next argument is the
    // value even when it starts with '-', so "--port --verify" takes "--verify" as the port.
    if (argument.size() > name.size() && argument.compare(0, name.size() + 1, name + "=") == 0) {
        return argument.substr(name.size() + 1);
    }
    // On the last argument there is no value left. The error is set and index stays where it is.
    if (index + 1 >= arguments.size()) {
        error = name + " needs a value";
        return std::nullopt;
    }
    return arguments[++index];
}

bool Matches(const std::string& argument, const std::string& name) {
    // Only the exact name or the name followed by '=' matches. "--portX" matches neither and ends
    // as an unknown option.
    return argument == name || argument.compare(0, name.size() + 1, name + "=") == 0;
}

std::optional<UnitType> ParseUnit(const std::string& text) {
    // The comparison ignores case: "selk" and "Selk" both give SELK, matched against UnitName's
    // upper-case spellings.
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
    // Both '/' and '\\' separate folders, so "C:\\fw\\a.mot" and "fw/a.mot" both give "a.mot".
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

std::string UnitNameRefusal(const std::string& option, const std::string& path, UnitType unit) {
    const UnitType named = UnitTypeOfFile(path);
    // An empty string means the name already gives `unit` and nothing is refused.
    if (named == unit) {
        return {};
    }
    std::string fix;
    if (unit == MERO) {
        fix = "a name without SELK, PALVO or TOVA in it";
    } else {
        const std::string name = FileName(path);
        const std::size_t dot = name.rfind('.');
        // The last dot splits the name. For "backup.mot" with SELK the stem is "backup", the
        // extension ".mot" and the suggestion "backup-SELK.mot". "a.b.moc" has the stem "a.b", and
        // a name without a dot gets no extension.
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        fix = std::string("a name with ") + UnitName(unit) + " in it, such as '" + stem + "-" +
              UnitName(unit) + extension + "'";
    }
    return option + " " + path + ": an update takes the unit type " + UnitName(named) +
           " from this name, not " + UnitName(unit) + ", and would write it back at the " +
           "wrong line speed; give the file " + fix;
}

// Any value the switch does not name falls through to "MERO".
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

// Matches "auto" in any letter case without copying the string. "AUTO" and "Auto" match; "auto1"
// fails on its length.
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

// `arguments` holds only what follows the program's name, as CommandLineArguments returns it.
FlashArguments ParseFlashArguments(const std::vector<std::string>& arguments) {
    FlashArguments result;
    FlashOptions options;
    bool firmwareGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" has size 1 and is taken as the firmware path. After "--", every argument is
        // taken as the firmware path.
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            if (firmwareGiven) {
                result.error = "only one firmware file can be given ('" + options.firmware +
                               "', '" + argument + "')";
                return result;
            }
            // An empty argument is never an option, because its size is not above 1, so it is
            // refused here instead of becoming the firmware.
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
            // The "=VALUE" part is cut off, so OptionValue and the messages use the bare option:
            // "--read=x.mot" becomes "--read".
            const std::string name = argument.substr(0, argument.find('='));
            const std::optional<std::string> value =
                OptionValue(arguments, i, name, result.error);
            if (!value) {
                return result;
            }
            // All three options refuse an empty file name. The conditional expression then picks
            // which member gets the value, and a repeated option overwrites the earlier one.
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
            // A repeated --unit overwrites the earlier one, so the last one given decides.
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
    // --help and --version return the options with no combination check, even when conflicting
    // options are present.
    if (options.help || options.version) {
        result.options = options;
        return result;
    }
    // Each mode counts once. Zero modes means an update, and only an update takes a firmware,
    // --verify or --backup.
    const int modes = (options.info ? 1 : 0) + (options.readFile.empty() ? 0 : 1) +
                      (options.checkFile.empty() ? 0 : 1) + (options.listPorts ? 1 : 0);
    const bool update = modes == 0;
    // The checks run in order and only the first one that applies sets the error. For example,
    // "--info --check f --force" reports the mode conflict, not --force.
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
        // Without --unit, --read assumes MERO. TOVA is refused outright. Any other unit needs a
        // file name that gives the same unit, so that writing the file back uses the same line
        // speed.
        const UnitType unit = options.unit.value_or(MERO);
        result.error = unit == TOVA ? "TOVA instruments cannot be read: their boot loader has "
                                      "no command that reads the flash"
                                    : UnitNameRefusal("--read", options.readFile, unit);
    }
    // On an error, result.options is left as it was constructed, and the caller goes by the error
    // alone.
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
        "  FIRMWARE        the firmware to write: a .mot (plain) or .moc (enciphered)\n"
        "                  S-record file. Without it the firmware built into the program\n"
        "                  is written, when it has one.\n"
        "  --port PORT     the serial port: a device path (/dev/ttyUSB0, or just\n"
        "                  ttyUSB0) or a COM name (COM3). 'auto', the default, tries\n"
        "                  every listed port until an instrument answers, as the\n"
        "                  dialog's \"Auto\" does.\n"
        "  --unit UNIT     MERO, SELK or TOVA: the instrument family, instead of the one\n"
        "                  the firmware's file name gives. It decides the protocol and\n"
        "                  the line speed (MERO and TOVA 57600 baud, SELK 19200 baud).\n"
        "  --trace FILE    write the trace log (every step and every byte on the line,\n"
        "                  with time stamps) to FILE. Refused (exit status 2) when FILE\n"
        "                  leads to the firmware by any path, or is an existing file\n"
        "                  that holds firmware text or is named .mot or .moc.\n"
        "  --verify        M32C/87 instruments: read every programmed page back before\n"
        "                  locking; a page that differs fails the transfer (exit status\n"
        "                  8). It costs about 45 ms a page at 57600 baud.\n"
        "  --backup FILE   M32C/87 instruments: read the flash into FILE (as --read\n"
        "                  does) after the ID check and before the erase; when that\n"
        "                  fails or is interrupted, nothing is erased.\n"
        "  --info          connect as an update does, print the port, the family, the\n"
        "                  boot loader's version and the line speed reached, and return\n"
        "                  the boot loader to 9600 baud; nothing is unlocked, erased or\n"
        "                  written.\n"
        "  --read FILE     M32C/87 instruments: read the user flash (0xF00000-0xFFFFFF)\n"
        "                  into FILE as S-records (.mot plain, .moc enciphered) that an\n"
        "                  update writes back; nothing is unlocked, erased or written.\n"
        "                  FILE's name must give the instrument's unit type (see below).\n"
        "                  It takes about three minutes at 57600 baud.\n"
        "  --force         let --read and --backup replace an existing FILE\n"
        "  --check FIRMWARE  check FIRMWARE as an update would, without opening a port,\n"
        "                  and print its unit type, records, bytes, address range,\n"
        "                  pages, whether the ID code is present and the estimated\n"
        "                  update time\n"
        "  --list-ports    list the serial ports found (name, device path, USB or not)\n"
        "  --help          print the usage, the options and the exit statuses, and exit\n"
        "  --version       print the program's version and exit\n"
        "  --              every later argument is the firmware file, even one that\n"
        "                  starts with -\n"
        "\n"
        "The unit type comes from the firmware's file name (its folders are ignored, and\n"
        "so is the letter case): \"SELK\" or \"PALVO\" in the name gives SELK, \"TOVA\" gives\n"
        "TOVA, any other name MERO. --unit overrides it; a name that gives no family\n"
        "prints that MERO was assumed. Files written by --read and --backup are named so\n"
        "that writing them back takes the same unit type.\n"
        "\n"
        "Extra ports, such as the simulator's pseudo-terminal, are named in\n"
        "VANDREL_EXTRA_PORTS (paths separated by ':'). Texts are German when the first\n"
        "of LC_ALL, LC_MESSAGES and LANG that is set names a German locale.\n"
        "\n"
        "Ctrl-C (or SIGTERM) stops the update as the dialog's Cancel does, without the\n"
        "question. Before the erase nothing more is sent but the return of the boot\n"
        "loader to 9600 baud (exit status 130); after the erase the current page or\n"
        "record is finished, the flash locked and 9600 baud restored (10); once the last\n"
        "page or record is taken the update completes (0); during --verify the read-back\n"
        "stops (11). During --read or --backup the read stops, the partial file is\n"
        "deleted and 9600 baud restored (130).\n"
        "\n"
        "A second Ctrl-C or SIGTERM kills the program at once: nothing more is sent, the\n"
        "boot loader may be left at the working speed and the instrument's state is\n"
        "unknown (switch it off and on, then update it again); the exit status is 13.\n"
        "\n"
        "Closing the terminal (SIGHUP) stops the update before the erase as Ctrl-C does;\n"
        "after the erase it is ignored, the update runs to its end and the trace records\n"
        "it.\n"
        "\n"
        "Exit status:\n";
    // The first line of a row is the end's own description; the lines after it say more.
    auto row = [&text](int code, const std::string& what,
                       std::initializer_list<const char*> more = {}) {
        // The code is padded to five columns, "0" becoming "0    ", so the descriptions line up.
        std::string number = std::to_string(code);
        number.resize(5, ' ');
        text += "  " + number + what + "\n";
        for (const char* line : more) {
            // Continuation lines start seven spaces in, the two-space indent plus the five code
            // columns, so they sit under the description.
            text += std::string("       ") + line + "\n";
        }
    };
    // Each code comes from ExitCode or the exit constants, so the table shows the values the
    // program actually returns.
    row(ExitCode(UpdateEnd::Completed), Describe(UpdateEnd::Completed),
        {"(also when a stop came after the last page or record was taken)"});
    row(ExitCode(UpdateEnd::Unknown), "internal error, or the port listing failed");
    row(kExitUsage, "bad usage",
        {"(also a refused trace file, a TOVA unit for --read or --backup, or a --read",
         "or --backup file whose name gives another unit type)"});
    row(ExitCode(UpdateEnd::LoadFailed), Describe(UpdateEnd::LoadFailed));
    row(ExitCode(UpdateEnd::InvalidFirmware), Describe(UpdateEnd::InvalidFirmware),
        {"(the message names the line)"});
    row(ExitCode(UpdateEnd::NoConnection), Describe(UpdateEnd::NoConnection),
        {"(nothing answered, or the port could not be opened)"});
    row(ExitCode(UpdateEnd::SpeedChangeFailed), Describe(UpdateEnd::SpeedChangeFailed));
    row(ExitCode(UpdateEnd::EraseFailed), Describe(UpdateEnd::EraseFailed),
        {"(the boot loader was brought back to 9600 baud and the port closed; switch",
         "the instrument off and on, then update it again)"});
    row(ExitCode(UpdateEnd::TransferFailed), Describe(UpdateEnd::TransferFailed),
        {"(a line or page was refused, or a page read back differs); the instrument",
         "must be updated again"});
    row(ExitCode(UpdateEnd::CommunicationError), Describe(UpdateEnd::CommunicationError),
        {"(the port failed, or a write did not get through, during the update)"});
    row(ExitCode(UpdateEnd::CancelledAfterErase), Describe(UpdateEnd::CancelledAfterErase),
        {"(the current page or record was finished, the flash locked and 9600 baud",
         "restored)"});
    row(ExitCode(UpdateEnd::WrittenNotVerified), Describe(UpdateEnd::WrittenNotVerified));
    row(kExitReadFailed, "the flash could not be read or saved (--read, --backup);",
        {"the instrument is unchanged"});
    row(kExitEndedAtOnce,
        "ended at once by a second Ctrl-C or SIGTERM; the instrument's state is unknown",
        {"(it may be erased and its boot loader left at the working speed)"});
    row(kExitInterrupted,
        "interrupted (Ctrl-C, SIGTERM) before the erase; the instrument was not changed",
        {"(the boot loader was left at 9600 baud and the port closed)"});
    return text;
}

Language LanguageFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang) {
    // The first variable that is set and not empty decides, even when LanguageFromLocaleName finds
    // no German in it. Later variables are not looked at, and an empty value counts as unset.
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value != nullptr && *value != '\0') {
            return LanguageFromLocaleName(value);
        }
    }
    // With none of the three set, the texts are English.
    return Language::English;
}

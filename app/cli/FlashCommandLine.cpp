#include "FlashCommandLine.h"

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

}  // namespace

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
    result.options = options;
    return result;
}

std::string FlashUsage() {
    std::string text =
        "usage: vandrel-flash [--port PORT|auto] [--trace FILE] [--verify] [--list-ports]\n"
        "                     [FIRMWARE]\n"
        "\n"
        "Updates a flight instrument's firmware over a serial port, with the same update\n"
        "procedure as the dialog.\n"
        "\n"
        "  FIRMWARE        a .mot (plain) or .moc (enciphered) S-record file; the unit type\n"
        "                  comes from its name. Without it: the firmware built into the program.\n"
        "  --port PORT     the serial port: a device path (/dev/ttyUSB0) or COM name (COM3);\n"
        "                  'auto' (default) tries every listed port, as the dialog's \"Auto\".\n"
        "  --trace FILE    write the trace log (every byte on the line) to FILE; never the\n"
        "                  firmware itself nor an existing .mot or .moc file\n"
        "  --verify        M32C/87 instruments: read every programmed page back before\n"
        "                  locking; a difference fails the transfer (45 ms a page at 57600 Bd)\n"
        "  --list-ports    list the serial ports found (name, device path, USB or not)\n"
        "  --help          this text\n"
        "\n"
        "Extra ports, such as the simulator's pseudo-terminal, are named in VANDREL_EXTRA_PORTS\n"
        "(paths separated by ':'). Texts are German when LC_ALL, LC_MESSAGES or LANG names a\n"
        "German locale. Ctrl-C (or SIGTERM) cancels the update: before the erase nothing more\n"
        "is sent but the return of the boot loader to 9600 baud; after the erase the current\n"
        "page or record is finished, the flash locked and 9600 baud restored; once the\n"
        "last page or record is taken the update completes (during --verify: written but\n"
        "not verified). A second Ctrl-C ends the program at once.\n"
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

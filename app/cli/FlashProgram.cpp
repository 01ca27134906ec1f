#include "FlashProgram.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>

#include "ConsoleWindow.h"
#include "FlashCheck.h"
#include "FlashCommandLine.h"
#include "FlashFile.h"
#include "FlashSession.h"
#include "TraceGuard.h"
#include "UpdateEnd.h"
#include "kv_M32C87serial.h"
#include "kv_exception.h"

#ifndef VANDREL_FLASH_BUILT_IN
#define VANDREL_FLASH_BUILT_IN 1
#endif
#ifndef VANDREL_FLASH_DEMO
#define VANDREL_FLASH_DEMO 1
#endif
#ifndef VANDREL_VERSION
#define VANDREL_VERSION "unknown"
#endif

bool BuiltInFirmwareBuilt() {
    return VANDREL_FLASH_BUILT_IN != 0;
}

bool BuiltInFirmwareIsDemo() {
    return VANDREL_FLASH_DEMO != 0;
}

namespace {

std::string TrimRight(std::string text) {
    const std::size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string Seconds(std::chrono::steady_clock::duration elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(elapsed).count());
    return text;
}

int ListPorts(FlashEnvironment& environment) {
    std::vector<SSerInfo> ports;
    std::string failure;
    try {
        if (environment.discoverPorts) {
            environment.discoverPorts(ports, false);
        } else {
            DiscoverSerialPorts(ports, false);
        }
    } catch (const std::string& message) {
        failure = message;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    std::size_t width = 0;
    for (const SSerInfo& port : ports) {
        width = std::max(width, port.friendlyName.size());
    }
    // The ports found before a failure are still listed.
    for (const SSerInfo& port : ports) {
        std::string name = port.friendlyName;
        name.resize(width, ' ');
        environment.out << name << "  " << port.devicePath << "  "
                        << (port.isUsb ? "USB" : "not USB") << "\n";
    }
    environment.out.flush();
    if (!failure.empty()) {
        environment.err << "vandrel-flash: port discovery failed: " << failure << "\n";
        return ExitCode(UpdateEnd::Unknown);
    }
    if (ports.empty()) {
        environment.err << "vandrel-flash: no serial ports found\n";
    }
    return 0;
}

// The boot loader's reply to the steps of --info and --read, and what they print.
int Update(const FlashOptions& options, FlashEnvironment& environment) {
    // Opening the trace truncates it: refused before anything is touched.
    if (TraceWouldOverwriteFirmware(options.traceFile, options.firmware)) {
        environment.err << "vandrel-flash: " << options.traceFile
                        << " is a firmware file; it is not used as a trace\n";
        return kExitUsage;
    }
    ConsoleWindow window(environment.out, environment.terminal);
    CVandrelDlg dialog(window, environment.language, options.traceFile);
    if (!options.traceFile.empty() && !dialog.trace) {
        environment.err << "vandrel-flash: cannot write the trace file " << options.traceFile
                        << "; going on without it\n";
    }
    if (environment.embeddedImage != nullptr) {
        dialog.embeddedImage = environment.embeddedImage;
    }
    if (environment.discoverPorts) {
        dialog.discoverPorts = environment.discoverPorts;
    }
    dialog.useEmbeddedImage = options.firmware.empty();
    dialog.verifyAfterWrite = options.verify;
    dialog.unitOverride = options.unit;

    // Ctrl-C is Cancel without the question: before the erase the run stops at once and
    // brings the boot loader back to 9600 baud; after it the current page or record is
    // finished, then the flash is locked and the boot speed restored.
    bool interrupted = false;
    // A hang-up of the terminal stops the update only before the erase (the dialog's
    // logic decides); before the run it ends the program as Ctrl-C does.
    bool hungUp = false;
    const auto asked = [](const std::function<bool()>& requested) {
        return requested && requested();
    };
    window.SetInterruptHook(
        [&] {
            return (!interrupted && asked(environment.interruptRequested)) ||
                   (!hungUp && asked(environment.hangUpRequested));
        },
        [&] {
            if (!interrupted && asked(environment.interruptRequested)) {
                interrupted = true;
                window.PrintLine("vandrel-flash: interrupted, stopping the update");
                dialog.RequestStop();
            }
            if (!hungUp && asked(environment.hangUpRequested)) {
                hungUp = true;
                if (dialog.IsRunning()) {
                    dialog.OnHangUp();
                } else {
                    interrupted = true;
                }
            }
        });

    // The dialog's opening steps without its texts: the CLI prints its own reminder.
    window.SetMuted(true);
    dialog.OnInitDialog();
    window.SetMuted(false);
    if (!dialog.useEmbeddedImage) {
        dialog.pathText = options.firmware;
    }
    if (!IsAutoPort(options.port)) {
        dialog.portText = options.port;
    }
    const UnitType unit = dialog.FirmwareUnit();

    // The backup is read after the ID check, before the erase; a backup that is not
    // complete keeps the erase off the line.
    FirmwareFileWriter backup;
    bool backupFailed = false;
    if (!options.backupFile.empty()) {
        const std::string refusal =
            unit == TOVA ? std::string("--backup: TOVA instruments cannot be read: their boot "
                                       "loader has no command that reads the flash")
                         : UnitNameRefusal("--backup", options.backupFile, unit);
        if (!refusal.empty()) {
            environment.err << "vandrel-flash: " << refusal << "\n";
            return kExitUsage;
        }
        std::string error;
        if (!backup.Open(options.backupFile, options.force, error)) {
            environment.err << "vandrel-flash: " << error << "\n";
            return kExitReadFailed;
        }
        dialog.beforeErase = [&] {
            int read = kExitReadFailed;
            try {
                read = ReadUserFlash(
                    *dialog.device, dialog.versionText, backup, options.backupFile, window,
                    [&] {
                        window.PumpWaitingMessages();
                        return interrupted;
                    });
            } catch (const kv_exception& exception) {
                window.FinishProgress();
                backup.Discard();
                window.PrintLine("vandrel-flash: communication error during the backup: " +
                                 std::string(exception.message));
                const bool signalled =
                    interrupted ||
                    (environment.interruptRequested && environment.interruptRequested());
                read = signalled ? kExitInterrupted : kExitReadFailed;
            }
            backupFailed = read == kExitReadFailed;
            if (read != 0) {
                window.PrintLine("vandrel-flash: no backup, so nothing is erased");
            }
            // The transfer's bar starts from the bottom, not where the read's ended.
            window.ProgressSetPos(0);
            window.SetCounterName("page", true);
            return read == 0;
        };
    }

    // Pages are counted to the number of pages to write; lines have no such range.
    if (dialog.FirmwareUnit() == TOVA) {
        window.SetCounterName("line");
    } else {
        window.SetCounterName("page", true);
    }

    environment.out << "vandrel-flash: firmware '" << TrimRight(dialog.pathText) << "'"
                    << (dialog.useEmbeddedImage ? " (built in)" : "") << ", port "
                    << (IsAutoPort(options.port) ? std::string("auto") : options.port) << "\n";
    // A test may build in an image of its own; the build setting speaks of the build's.
    if (dialog.useEmbeddedImage && environment.builtInDemo &&
        environment.embeddedImage == nullptr) {
        environment.out << "vandrel-flash: the built-in firmware is a demo for the simulator, "
                           "not a firmware for an instrument\n";
    }
    bool named = true;
    if (!dialog.useEmbeddedImage) {
        UnitTypeOfFile(options.firmware, &named);
    }
    if (options.unit) {
        environment.out << "vandrel-flash: unit type " << UnitName(unit) << " (--unit)\n";
    } else if (!named) {
        environment.out << "vandrel-flash: the file name names no family (SELK, PALVO, TOVA): "
                        << UnitName(unit) << " assumed; --unit sets another\n";
    }
    window.MessageBox(dialog.Text(IDS_CONNECT_REMINDER), BoxKind::Warning);
    if (interrupted) {
        environment.out << "vandrel-flash: interrupted before the update began (exit status "
                        << kExitInterrupted << ")\n";
        return kExitInterrupted;
    }

    const auto start = std::chrono::steady_clock::now();
    dialog.OnOK();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    window.FinishProgress();

    // The dialog tells a run that the stop ended from one that failed with a stop pending
    // (an unreadable or invalid firmware keeps its own status).
    const UpdateEnd end = ClassifyEnd(dialog);
    // A failed erase leaves the device open for Cancel; the program closes it as the
    // dialog's Cancel would.
    if (dialog.device) {
        dialog.device->Close();
    }
    if (backupFailed) {
        environment.out << "vandrel-flash: the backup failed; the instrument was not changed "
                           "(exit status "
                        << kExitReadFailed << ")\n";
        return kExitReadFailed;
    }
    environment.out << "vandrel-flash: " << Describe(end) << " after " << Seconds(elapsed)
                    << " (exit status " << ExitCode(end) << ")\n";
    // A Ctrl-C during the last steps comes too late to stop anything: the end stands.
    if (interrupted && !EndedByStop(end)) {
        environment.out
            << "vandrel-flash: the interrupt came too late to change how the update ended\n";
    }
    return ExitCode(end);
}

}  // namespace

int RunFlashProgram(const std::vector<std::string>& arguments, FlashEnvironment& environment) {
    const FlashArguments parsed = ParseFlashArguments(arguments);
    if (!parsed.options) {
        environment.err << "vandrel-flash: " << parsed.error << "\n"
                        << "usage: vandrel-flash [--port PORT|auto] [--unit UNIT] [--trace FILE] "
                           "[--verify] [--backup FILE] [FIRMWARE]\n"
                           "       vandrel-flash --info | --read FILE | --check FIRMWARE | "
                           "--list-ports | --version\n(--help tells more)\n";
        return kExitUsage;
    }
    const FlashOptions& options = *parsed.options;
    if (options.help) {
        environment.out << FlashUsage();
        return 0;
    }
    if (options.version) {
        environment.out << "vandrel-flash " << VANDREL_VERSION << "\n";
        return 0;
    }
    if (options.listPorts) {
        return ListPorts(environment);
    }
    if (!options.checkFile.empty()) {
        return CheckFirmwareFile(options, environment);
    }
    if (options.info || !options.readFile.empty()) {
        if (TraceWouldOverwriteFirmware(options.traceFile, options.readFile)) {
            environment.err << "vandrel-flash: " << options.traceFile
                            << " is a firmware file; it is not used as a trace\n";
            return kExitUsage;
        }
        return options.info ? ShowBootLoader(options, environment)
                            : ReadFlashToFile(options, environment);
    }
    if (options.firmware.empty() && !environment.builtInFirmware) {
        environment.err << "vandrel-flash: this vandrel-flash has no built-in firmware: name "
                           "the firmware file (.mot or .moc) to write\n"
                        << "(--help tells more)\n";
        return kExitUsage;
    }
    return Update(options, environment);
}

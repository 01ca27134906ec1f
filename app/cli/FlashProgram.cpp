#include "FlashProgram.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>

#include "ConsoleWindow.h"
#include "FlashCommandLine.h"
#include "TraceGuard.h"
#include "UpdateEnd.h"
#include "kv_M32C87serial.h"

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

    // Ctrl-C is Cancel without the question: before the erase the run stops at once and
    // brings the boot loader back to 9600 baud; after it the current page or record is
    // finished, then the flash is locked and the boot speed restored.
    bool interrupted = false;
    window.SetInterruptHook(environment.interruptRequested, [&] {
        if (interrupted) {
            return;
        }
        interrupted = true;
        window.PrintLine("vandrel-flash: interrupted, stopping the update");
        dialog.RequestStop();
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
    // Pages are counted to the number of pages to write; lines have no such range.
    if (dialog.FirmwareUnit() == TOVA) {
        window.SetCounterName("line");
    } else {
        window.SetCounterName("page", true);
    }

    environment.out << "vandrel-flash: firmware '" << TrimRight(dialog.pathText) << "'"
                    << (dialog.useEmbeddedImage ? " (built in)" : "") << ", port "
                    << (IsAutoPort(options.port) ? std::string("auto") : options.port) << "\n";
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
    environment.out << "vandrel-flash: " << Describe(end) << " after " << Seconds(elapsed)
                    << " (exit status " << ExitCode(end) << ")\n";
    // A Ctrl-C during the last steps comes too late to stop anything: the end stands.
    if (interrupted && ExitCode(end) != kExitInterrupted) {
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
                        << "usage: vandrel-flash [--port PORT|auto] [--trace FILE] [--verify] "
                           "[--list-ports] [FIRMWARE]\n(--help tells more)\n";
        return kExitUsage;
    }
    const FlashOptions& options = *parsed.options;
    if (options.help) {
        environment.out << FlashUsage();
        return 0;
    }
    if (options.listPorts) {
        return ListPorts(environment);
    }
    return Update(options, environment);
}

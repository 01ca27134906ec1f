/*
 * Carries out the two boot-loader sessions that change nothing on the instrument: --info reports
 * the port, family, version and speed, and --read saves the M32C/87 user flash as S-records. A
 * BootLoaderSession builds a ConsoleWindow and a CVandrelDlg over the environment's streams. Open
 * connects, pauses, switches to the working speed and asks the version; Info or Read does its
 * part; Close brings the line back to 9600 baud and releases the device. Ctrl-C reaches the
 * session through the window's interrupt hook, which sets `interrupted`: before the speed change a
 * pause throws SessionStopped to abandon the connection, and after it the flag is checked between
 * steps. ReadUserFlash takes its device, window and stop predicate as arguments and keeps no
 * session state.
 */
#include "FlashSession.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "Clock.h"
#include "ConsoleWindow.h"
#include "FlashFile.h"
#include "FormatText.h"
#include "PumpingClock.h"
#include "UpdateEnd.h"
#include "kv_M32C87serial.h"
#include "kv_exception.h"

namespace {

// The speed Close brings the boot loader back to after a speed change.
constexpr int kBootBaudRate = 9600;
constexpr int kPageBytes = CVandrelDlg::kPageSize;
// The M32C/87's user flash, which --read and --backup save.
constexpr std::uint32_t kUserFlashBegin = 0xF00000;
// One past the last byte, so the range is 0xF00000-0xFFFFFF, 0x100000 bytes; with 256-byte pages,
// for example, that is 4096 pages.
constexpr std::uint32_t kUserFlashEnd = 0x1000000;
// The pause between the connection and the speed change, as in an update.
constexpr int kPauseBeforeBaudChangeMs = 20;

// SELK works at 19200 baud and every other family at 57600; Open uses 57600 for TOVA without
// calling this.
int WorkingBaudRate(UnitType unit) {
    return unit == SELK ? 19200 : 57600;
}

// Thrown from a pause of --info or --read once Ctrl-C came, while nothing is at stake.
struct SessionStopped {};

}  // namespace

// Reads every page into its place in one buffer covering the whole range, counts the pages that
// are not all 0xFF, and hands the whole buffer to FlashSRecords under a header naming the boot
// loader version and the UTC date. A stop or a short page ends the read before anything is
// committed.
int ReadUserFlash(kv_M32C87serial& device, const std::string& bootVersion,
                  FirmwareFileWriter& writer, const std::string& file, ConsoleWindow& window,
                  const std::function<bool()>& stop) {
    constexpr int kPages = static_cast<int>((kUserFlashEnd - kUserFlashBegin) / kPageBytes);
    std::vector<std::uint8_t> flash(kUserFlashEnd - kUserFlashBegin, 0xFF);
    window.PrintLine(FormatText("vandrel-flash: reading %d pages of flash (0x%06X-0x%06X)", kPages,
                                static_cast<unsigned>(kUserFlashBegin),
                                static_cast<unsigned>(kUserFlashEnd - 1)));
    window.SetCounterName("page", true);
    window.ProgressSetRange(0, kPages);
    window.ProgressSetStep(1);
    window.ProgressSetPos(0);
    int withData = 0;
    for (int i = 0; i < kPages; ++i) {
        // The stop is checked before each page, the first included. The progress line is closed
        // and the writer discarded before 130 is returned.
        if (stop()) {
            window.FinishProgress();
            writer.Discard();
            window.PrintLine("vandrel-flash: the read was stopped; no file was written");
            return kExitInterrupted;
        }
        const std::uint32_t address = kUserFlashBegin + static_cast<std::uint32_t>(i) * kPageBytes;
        char* page = reinterpret_cast<char*>(flash.data()) + (address - kUserFlashBegin);
        const int received = device.ReadPage(static_cast<int>(address), page, kPageBytes);
        // A short or negative count is a failure; the message clamps a negative count to 0.
        if (received < kPageBytes) {
            window.FinishProgress();
            writer.Discard();
            window.PrintLine(FormatText(
                "vandrel-flash: the page at 0x%06X was not read (%d of %d bytes came); no "
                "file was written",
                static_cast<unsigned>(address), received > 0 ? received : 0, kPageBytes));
            return kExitReadFailed;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(page);
        // Counts only pages not in the erased state, for the closing line; the buffer is saved
        // whole either way.
        if (std::any_of(bytes, bytes + kPageBytes, [](std::uint8_t b) { return b != 0xFF; })) {
            ++withData;
        }
        // Shows a 1-based count, so the first page read shows "1".
        window.SetControlText(kIdErase, std::to_string(i + 1));
        window.ProgressStepIt();
    }
    window.FinishProgress();
    // If gmtime fails, the date stays empty and the header ends in " on ".
    char date[16] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* utc = std::gmtime(&now)) {
        // "YYYY-MM-DD" is 10 characters plus the NUL, within the 16 bytes.
        std::strftime(date, sizeof date, "%Y-%m-%d", utc);
    }
    const std::string header = "vandrel-flash read of boot loader " +
                               (bootVersion.empty() ? std::string("(unknown)") : bootVersion) +
                               " on " + date;
    std::string error;
    // On failure, the writer's error text is printed and the status is kExitReadFailed.
    if (!writer.Commit(FlashSRecords(header, kUserFlashBegin, flash), error)) {
        window.PrintLine("vandrel-flash: " + error);
        return kExitReadFailed;
    }
    window.PrintLine(FormatText("vandrel-flash: %d pages with data saved in ", withData) + file);
    return 0;
}

namespace {

// One session per command: the constructor prepares the window and dialog, and the public methods
// run Open, their own step and Close in that order. `window` is declared before `dialog`, so it is
// built first and the dialog can be built over it.
class BootLoaderSession {
public:
    BootLoaderSession(const FlashOptions& optionsIn, FlashEnvironment& environmentIn,
                      UnitType unitIn)
        : options(optionsIn),
          environment(environmentIn),
          unit(unitIn),
          window(environmentIn.out, environmentIn.terminal),
          dialog(window, environmentIn.language, optionsIn.traceFile) {
        // A null `dialog.trace` after a trace file was named means it could not be opened; the
        // session goes on without it.
        if (!options.traceFile.empty() && !dialog.trace) {
            environment.err << "vandrel-flash: cannot write the trace file " << options.traceFile
                            << "; going on without it\n";
        }
        // The dialog keeps its own port discovery unless the environment supplies one.
        if (environment.discoverPorts) {
            dialog.discoverPorts = environment.discoverPorts;
        }
        // The hook may run many times, but it sets the flag and prints the line only the first
        // time.
        window.SetInterruptHook(environment.interruptRequested, [this] {
            if (!interrupted) {
                interrupted = true;
                window.PrintLine("vandrel-flash: interrupted, stopping");
            }
        });
        // Muting keeps whatever OnInitDialog prints to the window off the output stream.
        window.SetMuted(true);
        dialog.OnInitDialog();
        window.SetMuted(false);
    }

    // --info: 0, or the status of the step that failed.
    int Info() {
        // A nonzero status has already been reported, and the device has been released.
        const int connected = Open();
        if (connected != 0) {
            return connected;
        }
        int result = 0;
        environment.out << "vandrel-flash: port " << dialog.portText << "\n"
                        << "vandrel-flash: family " << UnitName(unit)
                        << (unit == TOVA ? " (TOVA boot loader)" : " (M32C/87 boot loader)")
                        << "\n";
        // Open asks a TOVA loader for no version, so none is reported.
        if (unit != TOVA) {
            environment.out << "vandrel-flash: boot loader version "
                            << (version.empty() ? "(no answer)" : version) << "\n";
        }
        environment.out << "vandrel-flash: line speed " << speed << " baud\n";
        // Close can turn 0 into the communication-error status if the speed is not restored; the
        // "nothing was changed" line is then skipped.
        result = Close(result);
        if (result == 0) {
            environment.out << "vandrel-flash: nothing was changed (exit status 0)\n";
        }
        return result;
    }

    // --read: 0, or the status of the step that failed.
    int Read(const std::string& file) {
        // The file is opened before the port, so a file that cannot be opened (options.force
        // passed along) ends with kExitReadFailed before the instrument is touched.
        FirmwareFileWriter writer;
        std::string error;
        if (!writer.Open(file, options.force, error)) {
            environment.err << "vandrel-flash: " << error << "\n";
            return kExitReadFailed;
        }
        const int connected = Open();
        if (connected != 0) {
            return connected;
        }
        int result = 0;
        environment.out << "vandrel-flash: boot loader version "
                        << (version.empty() ? "(no answer)" : version) << ", line speed " << speed
                        << " baud\n";
        try {
            window.SetControlText(kIdStatus, dialog.Text(IDS_CHECK_ID));
            dialog.device->CheckID();
            result = ReadFlashInto(*dialog.device, version, writer, file);
        } catch (const kv_exception& exception) {
            window.FinishProgress();
            writer.Discard();
            environment.err << "vandrel-flash: communication error on " << dialog.portText << ": "
                            << exception.message << "\n";
            // A write that a signal cut short is the interrupt, not a failure of the line.
            result = Interrupted() ? kExitInterrupted : kExitReadFailed;
        }
        // Close also prints the closing line for 130 and for kExitReadFailed.
        return Close(result);
    }

private:
    // Also true when the predicate reports a stop whose hook has not run yet.
    bool Interrupted() const {
        return interrupted || (environment.interruptRequested && environment.interruptRequested());
    }

    int ReadFlashInto(kv_M32C87serial& device, const std::string& bootVersion,
                      FirmwareFileWriter& writer, const std::string& file) {
        // Pumping first lets a pending Ctrl-C reach the hook, which sets `interrupted` before it
        // is read.
        return ReadUserFlash(device, bootVersion, writer, file, window, [this] {
            window.PumpWaitingMessages();
            return interrupted;
        });
    }

    // Finds and connects the boot loader, changes the speed and asks for the version.
    // Returns 0 when it answered; `result` then stays as it was.
    int Open() {
        // The callback throws SessionStopped only while `abortable` is set and an interrupt has
        // come; it is caught around Connect and the pause.
        PumpingClock clock(window, [this] {
            if (abortable && interrupted) {
                throw SessionStopped{};
            }
        });
        try {
            // False either because no port answered or because an interrupt ended the port loop;
            // `interrupted` decides which message is printed.
            if (!Connect()) {
                if (interrupted) {
                    return Stopped();
                }
                environment.out << "vandrel-flash: " << Describe(UpdateEnd::NoConnection)
                                << " (exit status " << ExitCode(UpdateEnd::NoConnection) << ")\n";
                return ExitCode(UpdateEnd::NoConnection);
            }
            if (unit != TOVA) {
                window.SetControlText(kIdStatus, dialog.Text(IDS_CHANGE_BAUD));
                SleepMs(kPauseBeforeBaudChangeMs);
            }
        } catch (const SessionStopped&) {
            return Stopped();
        }
        // From here the callback no longer throws, so the speed change and version request run
        // through; an interrupt is noticed only at the check after them.
        abortable = false;
        if (interrupted) {
            return Stopped();
        }
        try {
            speed = unit == TOVA ? 57600 : WorkingBaudRate(unit);
            if (!dialog.device->ChangeBaudRate(speed)) {
                environment.out << "vandrel-flash: "
                                << FormatText(dialog.Text(IDS_BAUD_FAILED), speed)
                                << " (exit status " << ExitCode(UpdateEnd::SpeedChangeFailed)
                                << ")\n";
                // `speedChanged` is still false, so the device is closed here directly rather than
                // through Close.
                dialog.device->Close();
                dialog.device.reset();
                return ExitCode(UpdateEnd::SpeedChangeFailed);
            }
            // A TOVA line is not brought back to 9600 by Close.
            speedChanged = unit != TOVA;
            if (unit != TOVA) {
                version = dialog.device->GetVersion();
            }
        } catch (const kv_exception& exception) {
            environment.out << "vandrel-flash: communication error on " << dialog.portText << ": "
                            << exception.message << "\n";
            // If GetVersion threw, `speedChanged` is already set and Close tries to restore the
            // speed before closing.
            return Close(ExitCode(UpdateEnd::CommunicationError));
        }
        // An interrupt that came during the speed change or version request goes through Close, so
        // the speed is restored and the 130 line is printed.
        if (interrupted) {
            return Close(kExitInterrupted);
        }
        return 0;
    }

    // Reached only before the speed change, so closing the device is all that is needed.
    int Stopped() {
        if (dialog.device) {
            dialog.device->Close();
            dialog.device.reset();
        }
        environment.out << "vandrel-flash: interrupted; the instrument was not changed (exit "
                        << "status " << kExitInterrupted << ")\n";
        return kExitInterrupted;
    }

    bool Connect() {
        std::string failure;
        // A named port gets exactly one attempt, and `portText` is its name as given.
        if (!IsAutoPort(options.port)) {
            dialog.portText = options.port;
            return dialog.ConnectDevice(options.port, dialog.trace.get(), unit, &failure);
        }
        dialog.FillPortList();
        const int count = window.ComboGetCount();
        // Entry 0 of the list is not tried, so a count of 1 or less means no port to try; the loop
        // also stops once interrupted.
        for (int i = 1; i < count && !interrupted; ++i) {
            dialog.portText = window.ComboGetText(i);
            // Connects by the name taken from the listed text; `portText` keeps the full text for
            // messages.
            const std::string name = ExtractComName(dialog.portText.c_str());
            window.SetControlText(kIdStatus,
                                  FormatText(dialog.Text(IDS_TRYING), dialog.portText.c_str()));
            if (dialog.ConnectDevice(name, dialog.trace.get(), unit, &failure)) {
                return true;
            }
        }
        if (count <= 1) {
            environment.out << "vandrel-flash: no serial port is listed\n";
        }
        return false;
    }

    // Brings the boot loader back to 9600 baud and closes the port; `result` stands unless
    // that fails after a good run.
    int Close(int result) {
        // No device means Stopped or a failed speed change already closed it; the status is
        // returned without a closing line.
        if (!dialog.device) {
            return result;
        }
        if (speedChanged) {
            try {
                if (dialog.device->ChangeBaudRate(kBootBaudRate)) {
                    speedChanged = false;
                    window.SetControlText(kIdBaud, dialog.Text(IDS_BAUD_9600));
                }
            } catch (const kv_exception& exception) {
                environment.out << "vandrel-flash: communication error on " << dialog.portText
                                << ": " << exception.message << "\n";
            }
            // Still set if the change was refused or threw.
            if (speedChanged) {
                environment.out << "vandrel-flash: the boot loader did not return to 9600 baud; "
                                   "switch the instrument off and on\n";
                // A failed restore turns success into CommunicationError (9) but keeps an earlier
                // failure status.
                if (result == 0) {
                    result = ExitCode(UpdateEnd::CommunicationError);
                }
            }
        }
        dialog.device->Close();
        dialog.device.reset();
        // Only these two statuses get their closing line here; the others were reported where they
        // arose.
        if (result == kExitInterrupted) {
            environment.out << "vandrel-flash: interrupted; the instrument was not changed "
                               "(exit status "
                            << kExitInterrupted << ")\n";
        } else if (result == kExitReadFailed) {
            environment.out << "vandrel-flash: the flash could not be read or saved; the "
                               "instrument was not changed (exit status "
                            << kExitReadFailed << ")\n";
        }
        return result;
    }

    const FlashOptions& options;
    FlashEnvironment& environment;
    UnitType unit;
    ConsoleWindow window;
    CVandrelDlg dialog;
    bool interrupted = false;
    // Cleared by Open after the pause; from then on pauses no longer throw SessionStopped.
    bool abortable = true;
    // True while the loader runs at the working speed and Close must bring it back.
    bool speedChanged = false;
    int speed = 0;
    // Empty for TOVA, or when the loader gave no answer.
    std::string version;
};

// Shows the loader's messages on the error stream.
}  // namespace

int ShowBootLoader(const FlashOptions& options, FlashEnvironment& environment) {
    // Without a --unit choice, the family is taken as MERO.
    BootLoaderSession session(options, environment, options.unit.value_or(MERO));
    return session.Info();
}

int ReadFlashToFile(const FlashOptions& options, FlashEnvironment& environment) {
    BootLoaderSession session(options, environment, options.unit.value_or(MERO));
    return session.Read(options.readFile);
}

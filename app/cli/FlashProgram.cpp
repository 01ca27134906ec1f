#include "FlashProgram.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>

#include "Clock.h"
#include "ConsoleWindow.h"
#include "FirmwareImage.h"
#include "FirmwareLoader.h"
#include "FlashCommandLine.h"
#include "FlashFile.h"
#include "FormatText.h"
#include "MessageSink.h"
#include "PumpingClock.h"
#include "TraceGuard.h"
#include "TraceLog.h"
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

constexpr int kBootBaudRate = 9600;
constexpr int kPageBytes = CVandrelDlg::kPageSize;
// The M32C/87's user flash, which --read and --backup save.
constexpr std::uint32_t kUserFlashBegin = 0xF00000;
constexpr std::uint32_t kUserFlashEnd = 0x1000000;
// Where the boot loader's ID check looks for the ID code, and the code the updater sends.
constexpr std::uint32_t kIdCodeAddress = 0xFFFFDF;
constexpr unsigned char kIdCode[] = {0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4};

int WorkingBaudRate(UnitType unit) {
    return unit == SELK ? 19200 : 57600;
}

// Thrown from a pause of --info or --read once Ctrl-C came, while nothing is at stake.
struct SessionStopped {};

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
class BootLoaderSession {
public:
    BootLoaderSession(const FlashOptions& optionsIn, FlashEnvironment& environmentIn,
                      UnitType unitIn)
        : options(optionsIn),
          environment(environmentIn),
          unit(unitIn),
          window(environmentIn.out, environmentIn.terminal),
          dialog(window, environmentIn.language, optionsIn.traceFile) {
        if (!options.traceFile.empty() && !dialog.trace) {
            environment.err << "vandrel-flash: cannot write the trace file "
                            << options.traceFile << "; going on without it\n";
        }
        if (environment.discoverPorts) {
            dialog.discoverPorts = environment.discoverPorts;
        }
        window.SetInterruptHook(environment.interruptRequested, [this] {
            if (!interrupted) {
                interrupted = true;
                window.PrintLine("vandrel-flash: interrupted, stopping");
            }
        });
        window.SetMuted(true);
        dialog.OnInitDialog();
        window.SetMuted(false);
    }

    // --info: 0, or the status of the step that failed.
    int Info() {
        const int connected = Open();
        if (connected != 0) {
            return connected;
        }
        int result = 0;
        environment.out << "vandrel-flash: port " << dialog.portText << "\n"
                        << "vandrel-flash: family " << UnitName(unit)
                        << (unit == TOVA ? " (TOVA boot loader)" : " (M32C/87 boot loader)")
                        << "\n";
        if (unit != TOVA) {
            environment.out << "vandrel-flash: boot loader version "
                            << (version.empty() ? "(no answer)" : version) << "\n";
        }
        environment.out << "vandrel-flash: line speed " << speed << " baud\n";
        result = Close(result);
        if (result == 0) {
            environment.out << "vandrel-flash: nothing was changed (exit status 0)\n";
        }
        return result;
    }

    // --read: 0, or the status of the step that failed.
    int Read(const std::string& file) {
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
            environment.err << "vandrel-flash: communication error on " << dialog.portText
                            << ": " << exception.message << "\n";
            // A write that a signal cut short is the interrupt, not a failure of the line.
            result = Interrupted() ? kExitInterrupted : kExitReadFailed;
        }
        return Close(result);
    }

    // Reads the user flash page by page through a connected, ID-checked boot loader and
    // saves it through `writer`: 0, kExitReadFailed, or kExitInterrupted after Ctrl-C.
    static int ReadFlash(kv_M32C87serial& device, const std::string& bootVersion,
                         FirmwareFileWriter& writer, const std::string& file,
                         ConsoleWindow& window, const std::function<bool()>& stop) {
        constexpr int kPages = static_cast<int>((kUserFlashEnd - kUserFlashBegin) / kPageBytes);
        std::vector<std::uint8_t> flash(kUserFlashEnd - kUserFlashBegin, 0xFF);
        window.PrintLine(FormatText("vandrel-flash: reading %d pages of flash (0x%06X-0x%06X)",
                                    kPages, static_cast<unsigned>(kUserFlashBegin),
                                    static_cast<unsigned>(kUserFlashEnd - 1)));
        window.SetCounterName("page", true);
        window.ProgressSetRange(0, kPages);
        window.ProgressSetStep(1);
        window.ProgressSetPos(0);
        int withData = 0;
        for (int i = 0; i < kPages; ++i) {
            if (stop()) {
                window.FinishProgress();
                writer.Discard();
                window.PrintLine("vandrel-flash: the read was stopped; no file was written");
                return kExitInterrupted;
            }
            const std::uint32_t address = kUserFlashBegin + static_cast<std::uint32_t>(i) * kPageBytes;
            char* page = reinterpret_cast<char*>(flash.data()) + (address - kUserFlashBegin);
            const int received = device.ReadPage(static_cast<int>(address), page, kPageBytes);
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
            if (std::any_of(bytes, bytes + kPageBytes, [](std::uint8_t b) { return b != 0xFF; })) {
                ++withData;
            }
            window.SetControlText(kIdErase, std::to_string(i + 1));
            window.ProgressStepIt();
        }
        window.FinishProgress();
        char date[16] = "";
        const std::time_t now = std::time(nullptr);
        if (const std::tm* utc = std::gmtime(&now)) {
            std::strftime(date, sizeof date, "%Y-%m-%d", utc);
        }
        const std::string header = "vandrel-flash read of boot loader " +
                                   (bootVersion.empty() ? std::string("(unknown)") : bootVersion) +
                                   " on " + date;
        std::string error;
        if (!writer.Commit(FlashSRecords(header, kUserFlashBegin, flash), error)) {
            window.PrintLine("vandrel-flash: " + error);
            return kExitReadFailed;
        }
        window.PrintLine(FormatText("vandrel-flash: %d pages with data saved in ", withData) +
                         file);
        return 0;
    }

private:
    bool Interrupted() const {
        return interrupted || (environment.interruptRequested && environment.interruptRequested());
    }

    int ReadFlashInto(kv_M32C87serial& device, const std::string& bootVersion,
                      FirmwareFileWriter& writer, const std::string& file) {
        return ReadFlash(device, bootVersion, writer, file, window, [this] {
            window.PumpWaitingMessages();
            return interrupted;
        });
    }

    // Finds and connects the boot loader, changes the speed and asks for the version.
    // Returns 0 when it answered; `result` then stays as it was.
    int Open() {
        PumpingClock clock(window, [this] {
            if (abortable && interrupted) {
                throw SessionStopped{};
            }
        });
        try {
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
                SleepMs(20);
            }
        } catch (const SessionStopped&) {
            return Stopped();
        }
        abortable = false;
        if (interrupted) {
            return Stopped();
        }
        try {
            speed = unit == TOVA ? 57600 : WorkingBaudRate(unit);
            if (!dialog.device->ChangeBaudRate(speed)) {
                environment.out << "vandrel-flash: " << FormatText(dialog.Text(IDS_BAUD_FAILED), speed)
                                << " (exit status " << ExitCode(UpdateEnd::SpeedChangeFailed)
                                << ")\n";
                dialog.device->Close();
                dialog.device.reset();
                return ExitCode(UpdateEnd::SpeedChangeFailed);
            }
            speedChanged = unit != TOVA;
            if (unit != TOVA) {
                version = dialog.device->GetVersion();
            }
        } catch (const kv_exception& exception) {
            environment.out << "vandrel-flash: communication error on " << dialog.portText << ": "
                            << exception.message << "\n";
            return Close(ExitCode(UpdateEnd::CommunicationError));
        }
        if (interrupted) {
            return Close(kExitInterrupted);
        }
        return 0;
    }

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
        if (!IsAutoPort(options.port)) {
            dialog.portText = options.port;
            return dialog.ConnectDevice(options.port, dialog.trace.get(), unit, &failure);
        }
        dialog.FillPortList();
        const int count = window.ComboGetCount();
        for (int i = 1; i < count && !interrupted; ++i) {
            dialog.portText = window.ComboGetText(i);
            const std::string name = ExtractComName(dialog.portText.c_str());
            window.SetControlText(kIdStatus, FormatText(dialog.Text(IDS_TRYING),
                                                        dialog.portText.c_str()));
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
            if (speedChanged) {
                environment.out << "vandrel-flash: the boot loader did not return to 9600 baud; "
                                   "switch the instrument off and on\n";
                if (result == 0) {
                    result = ExitCode(UpdateEnd::CommunicationError);
                }
            }
        }
        dialog.device->Close();
        dialog.device.reset();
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
    bool abortable = true;
    bool speedChanged = false;
    int speed = 0;
    std::string version;
};

// Shows the loader's messages on the error stream.
class ErrorStreamSink : public MessageSink {
public:
    explicit ErrorStreamSink(std::ostream& errors) : err(errors) {}
    void ShowMessage(const std::string& text) override { err << "vandrel-flash: " << text << "\n"; }

private:
    std::ostream& err;
};

const char* ValidationFailure(int code) {
    switch (code) {
        case FirmwareImage::kNotSRecord:
            return "a line does not begin with 'S'";
        case FirmwareImage::kUnsupportedType:
            return "a record type other than S0, S2, S5, S6, S8 or S9";
        case FirmwareImage::kBelowBase:
            return "data below the first record's page";
        case FirmwareImage::kBeyondMemory:
            return "data beyond the page memory";
        case FirmwareImage::kLineTooLong:
            return "a line longer than this family takes";
        case FirmwareImage::kRecordLength:
            return "a record's length disagrees with its count";
        case FirmwareImage::kBadHexDigit:
            return "a character that is no hex digit";
        case FirmwareImage::kBadChecksum:
            return "a record's checksum does not match";
        case FirmwareImage::kLoneCarriageReturn:
            return "a carriage return not followed by a line feed";
        case FirmwareImage::kNoEndRecord:
            return "the text does not end with an end record";
        case FirmwareImage::kCountMismatch:
            return "a count record disagrees with the number of data records";
        default:
            return "a record the update does not accept";
    }
}

int HexByte(const char* text) {
    auto digit = [](char c) {
        return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10;
    };
    return digit(text[0]) * 16 + digit(text[1]);
}

// The protocol's own time for an update: its pauses and the bytes on the line. The
// instrument's erase and program times come on top.
double EstimatedSeconds(UnitType unit, int units, std::int64_t lineBytes) {
    constexpr double kCommandPause = 0.05;
    const double rate = unit == SELK ? 19200.0 : 57600.0;
    const double line = static_cast<double>(lineBytes) * 10.0 / rate;
    if (unit == TOVA) {
        // A pause after each record and the handshake, erase and end around them.
        return 2.0 + units * kCommandPause + line;
    }
    // Synchronisation, speed changes, version, unlock, ID check, erase, lock and the
    // return to 9600; a page is a clear status, the program command and a status read.
    return 1.3 + units * 3 * kCommandPause + line;
}

int Check(const FlashOptions& options, FlashEnvironment& environment) {
    const std::string& path = options.checkFile;
    bool named = false;
    const UnitType fileUnit = UnitTypeOfFile(path, &named);
    const UnitType unit = options.unit.value_or(fileUnit);
    ErrorStreamSink sink(environment.err);
    FirmwareLoader loader(&sink, LoaderTextsFor(environment.language));
    char* text = loader.LoadFile(path.c_str(), IsEncipheredName(path), false);
    if (text == nullptr) {
        environment.out << "vandrel-flash: " << Describe(UpdateEnd::LoadFailed) << " (exit status "
                        << ExitCode(UpdateEnd::LoadFailed) << ")\n";
        return ExitCode(UpdateEnd::LoadFailed);
    }
    struct Release {
        FirmwareLoader& loader;
        char* text;
        ~Release() { loader.FreeText(text); }
    } release{loader, text};
    environment.out << "vandrel-flash: " << path << "\n"
                    << "  unit type       " << UnitName(unit)
                    << (options.unit ? " (--unit)" : named ? " (from the file name)"
                                                           : " (assumed: the file name gives none)")
                    << "\n";
    FirmwareImage image(text, loader.size, CVandrelDlg::kPageSize);
    const int validation = image.Validate(FirmwareImage::LineLimitFor(unit));
    if (validation != 0 || image.dataRecordCount == 0) {
        environment.out << "  " << LoadString(IDS_INVALID_FIRMWARE, environment.language) << "\n"
                        << "  why             "
                        << (validation == 0 ? "it holds no data records"
                                            : ValidationFailure(validation))
                        << "\n"
                        << "vandrel-flash: " << Describe(UpdateEnd::InvalidFirmware)
                        << " (exit status " << ExitCode(UpdateEnd::InvalidFirmware) << ")\n";
        return ExitCode(UpdateEnd::InvalidFirmware);
    }

    // The validated text: every line is a well-formed record.
    std::int64_t dataBytes = 0;
    std::int64_t lineBytes = 0;
    std::uint32_t lowest = 0xFFFFFFFF;
    std::uint32_t highest = 0;
    int lines = 0;
    for (std::int32_t start = 0; start < image.textSize;) {
        std::int32_t end = start;
        while (end < image.textSize && image.text[end] != '\n' && image.text[end] != '\0') {
            ++end;
        }
        if (end - start >= 10 && image.text[start] == 'S' && image.text[start + 1] == '2') {
            const int count = HexByte(image.text + start + 2);
            const std::uint32_t address = static_cast<std::uint32_t>(
                (HexByte(image.text + start + 4) << 16) | (HexByte(image.text + start + 6) << 8) |
                HexByte(image.text + start + 8));
            const int length = count - 4;
            if (length > 0) {
                dataBytes += length;
                lowest = std::min(lowest, address);
                highest = std::max(highest, address + static_cast<std::uint32_t>(length) - 1);
            }
        }
        if (end > start) {
            ++lines;
            lineBytes += end - start + 1;
        }
        start = end + 1;
        if (end < image.textSize && image.text[end] == '\0') {
            break;
        }
    }
    environment.out << "  data records    " << image.dataRecordCount << "\n"
                    << "  data bytes      " << dataBytes << "\n";
    if (dataBytes > 0) {
        environment.out << FormatText("  addresses       0x%06X-0x%06X\n",
                                      static_cast<unsigned>(lowest), static_cast<unsigned>(highest));
    }
    int units = 0;
    std::int64_t sentBytes = 0;
    if (unit == TOVA) {
        units = lines;
        sentBytes = lineBytes;
        environment.out << "  records to send " << units << "\n";
    } else {
        int parsed = 0;
        while ((parsed = image.ParseNextRecord()) == 0) {
        }
        if (parsed < 0) {
            environment.err << "vandrel-flash: " << LoadString(IDS_PREPARE_FAILED, environment.language)
                            << "\n";
            return ExitCode(UpdateEnd::Unknown);
        }
        int address = 0;
        for (int i = 0;; ++i) {
            const unsigned char* page = image.GetPage(i, address);
            if (page == nullptr) {
                break;
            }
            units += image.PageHasData(page) ? 1 : 0;
        }
        sentBytes = static_cast<std::int64_t>(units) * (4 + kPageBytes);
        environment.out << "  pages to write  " << units << " of " << kPageBytes << " bytes\n";
        bool idCode = image.baseAddressSet && image.memory != nullptr;
        for (std::uint32_t i = 0; idCode && i < sizeof kIdCode; ++i) {
            const std::int64_t offset =
                static_cast<std::int64_t>(kIdCodeAddress + i) - image.baseAddress;
            idCode = offset >= 0 && offset < static_cast<std::int64_t>(image.memorySize) &&
                     image.memory[offset] == kIdCode[i];
        }
        environment.out << FormatText("  ID code         %s at 0x%06X\n",
                                      idCode ? "present" : "not present",
                                      static_cast<unsigned>(kIdCodeAddress));
    }
    const double seconds = EstimatedSeconds(unit, units, sentBytes);
    environment.out << FormatText("  update time     about %.0f s at %d baud, plus the "
                                  "instrument's erase and write times\n",
                                  seconds, unit == SELK ? 19200 : 57600)
                    << "vandrel-flash: the firmware is valid (exit status 0)\n";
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
    dialog.unitOverride = options.unit;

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
    const UnitType unit = dialog.FirmwareUnit();

    // The backup is read after the ID check, before the erase; a backup that is not
    // complete keeps the erase off the line.
    FirmwareFileWriter backup;
    bool backupFailed = false;
    if (!options.backupFile.empty()) {
        std::string refusal;
        if (unit == TOVA) {
            refusal = "--backup: TOVA instruments cannot be read: their boot loader has no "
                      "command that reads the flash";
        } else if (UnitTypeOfFile(options.backupFile) != unit) {
            refusal = std::string("--backup ") + options.backupFile +
                      ": its name gives the unit type " + UnitName(UnitTypeOfFile(options.backupFile)) +
                      ", this update " + UnitName(unit) +
                      "; writing it back would use the wrong line speed. Name it so that it "
                      "gives " + UnitName(unit) +
                      (unit == MERO ? " (no SELK, PALVO or TOVA in it)" : std::string(" (with ") + UnitName(unit) + " in it)");
        }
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
                read = BootLoaderSession::ReadFlash(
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
    window.MessageBox(dialog.Text(IDS_CONNECT_REMINDER));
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
    if (options.version) {
        environment.out << "vandrel-flash " << VANDREL_VERSION << "\n";
        return 0;
    }
    if (options.listPorts) {
        return ListPorts(environment);
    }
    if (!options.checkFile.empty()) {
        return Check(options, environment);
    }
    if (options.info || !options.readFile.empty()) {
        if (TraceWouldOverwriteFirmware(options.traceFile, options.readFile)) {
            environment.err << "vandrel-flash: " << options.traceFile
                            << " is a firmware file; it is not used as a trace\n";
            return kExitUsage;
        }
        BootLoaderSession session(options, environment, options.unit.value_or(MERO));
        return options.info ? session.Info() : session.Read(options.readFile);
    }
    if (options.firmware.empty() && !environment.builtInFirmware) {
        environment.err << "vandrel-flash: this vandrel-flash has no built-in firmware: name "
                           "the firmware file (.mot or .moc) to write\n"
                        << "(--help tells more)\n";
        return kExitUsage;
    }
    return Update(options, environment);
}

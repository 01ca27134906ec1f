/*
 * Carries out --check. The firmware file is loaded through FirmwareLoader and validated by
 * FirmwareImage. The validated text is then walked line by line to count data bytes and the S2
 * address range. For TOVA each non-empty line is a record to send. For the other units all records
 * are parsed into page memory, the pages holding data are counted, and the ID code's bytes are
 * compared at kIdCodeAddress. The counts feed EstimatedSeconds. Load and validation failures print
 * the update end's description and return the same exit code an update would.
 */
#include "FlashCheck.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "CVandrelDlg.h"
#include "FirmwareImage.h"
#include "FirmwareLoader.h"
#include "FlashFile.h"
#include "FormatText.h"
#include "MessageSink.h"
#include "UpdateEnd.h"

namespace {

constexpr int kPageBytes = CVandrelDlg::kPageSize;
// Where the boot loader's ID check looks for the ID code, and the code the updater sends.
constexpr std::uint32_t kIdCodeAddress = 0xFFFFDF;
// Compared byte by byte with page memory, starting at kIdCodeAddress.
constexpr unsigned char kIdCode[] = {0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4};

class ErrorStreamSink : public MessageSink {
public:
    explicit ErrorStreamSink(std::ostream& errors) : err(errors) {}
    // Each loader message becomes one line on the error stream, with the program's prefix.
    void ShowMessage(const std::string& text) override { err << "vandrel-flash: " << text << "\n"; }

private:
    std::ostream& err;
};

// Turns a FirmwareImage::Validate code into the reason printed after "why". Any code not listed
// gets the generic text.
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
    // A digit character is turned into its value by subtracting '0'. A letter is made upper case
    // first by clearing bit 0x20, so 'a' and 'A' both give 10. For example, "2F" gives 2*16+15 =
    // 47. Here it only reads text that Validate has accepted.
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10; };
    return digit(text[0]) * 16 + digit(text[1]);
}

// The protocol's own time for an update: its pauses and the bytes on the line. The
// instrument's erase and program times come on top.
double EstimatedSeconds(UnitType unit, int units, std::int64_t lineBytes) {
    constexpr double kCommandPause = 0.05;
    const double rate = unit == SELK ? 19200.0 : 57600.0;
    // Each byte counts as ten bits on the line. For example, 11520 bytes take 11520*10/57600 = 2
    // s.
    const double line = static_cast<double>(lineBytes) * 10.0 / rate;
    if (unit == TOVA) {
        // A pause after each record and the handshake, erase and end around them.
        return 2.0 + units * kCommandPause + line;
    }
    // Synchronisation, speed changes, version, unlock, ID check, erase, lock and the
    // return to 9600; a page is a clear status, the program command and a status read.
    return 1.3 + units * 3 * kCommandPause + line;
}

}  // namespace

int CheckFirmwareFile(const FlashOptions& options, FlashEnvironment& environment) {
    const std::string& path = options.checkFile;
    bool named = false;
    const UnitType fileUnit = UnitTypeOfFile(path, &named);
    // A given --unit wins over the unit the file name gives.
    const UnitType unit = options.unit.value_or(fileUnit);
    ErrorStreamSink sink(environment.err);
    FirmwareLoader loader(&sink, LoaderTextsFor(environment.language));
    char* text = loader.LoadFile(path.c_str(), IsEncipheredName(path), false);
    if (text == nullptr) {
        environment.out << "vandrel-flash: " << Describe(UpdateEnd::LoadFailed) << " (exit status "
                        << ExitCode(UpdateEnd::LoadFailed) << ")\n";
        return ExitCode(UpdateEnd::LoadFailed);
    }
    // Release frees the loaded text on every return from here on, including the early returns
    // below.
    struct Release {
        FirmwareLoader& loader;
        char* text;
        ~Release() { loader.FreeText(text); }
    } release{loader, text};
    environment.out << "vandrel-flash: " << path << "\n"
                    << "  unit type       " << UnitName(unit)
                    << (options.unit ? " (--unit)"
                        : named      ? " (from the file name)"
                                     : " (assumed: the file name gives none)")
                    << "\n";
    FirmwareImage image(text, loader.size, CVandrelDlg::kPageSize);
    const int validation = image.Validate(FirmwareImage::LineLimitFor(unit));
    // A file that validates but holds no data records is refused too, with its own reason.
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
    // Lines end at '\n'. The walk stops at textSize or at a NUL. Each non-empty line adds one byte
    // for its terminator to lineBytes.
    for (std::int32_t start = 0; start < image.textSize;) {
        std::int32_t end = start;
        while (end < image.textSize && image.text[end] != '\n' && image.text[end] != '\0') {
            ++end;
        }
        // Only S2 records are read here. Characters 2-3 are the count and 4-9 the 24-bit address.
        // The count covers the three address bytes and the checksum, so the data length is count
        // minus 4. For example, "S214F00000" gives 0x14 = 20, which is 16 data bytes at 0xF00000.
        // Ten characters are needed to reach the end of the address.
        if (end - start >= 10 && image.text[start] == 'S' && image.text[start + 1] == '2') {
            const int count = HexByte(image.text + start + 2);
            const std::uint32_t address = static_cast<std::uint32_t>(
                (HexByte(image.text + start + 4) << 16) | (HexByte(image.text + start + 6) << 8) |
                HexByte(image.text + start + 8));
            const int length = count - 4;
            if (length > 0) {
                dataBytes += length;
                lowest = std::min(lowest, address);
                // highest is the last data byte's address: 16 bytes at 0xF00000 end at 0xF0000F.
                highest = std::max(highest, address + static_cast<std::uint32_t>(length) - 1);
            }
        }
        if (end > start) {
            ++lines;
            lineBytes += end - start + 1;
        }
        start = end + 1;
        // A NUL ends the text, even if textSize goes further.
        if (end < image.textSize && image.text[end] == '\0') {
            break;
        }
    }
    environment.out << "  data records    " << image.dataRecordCount << "\n"
                    << "  data bytes      " << dataBytes << "\n";
    if (dataBytes > 0) {
        environment.out << FormatText("  addresses       0x%06X-0x%06X\n",
                                      static_cast<unsigned>(lowest),
                                      static_cast<unsigned>(highest));
    }
    int units = 0;
    std::int64_t sentBytes = 0;
    // TOVA sends the text record by record, so every non-empty line is a unit, and the bytes sent
    // are the line bytes counted above.
    if (unit == TOVA) {
        units = lines;
        sentBytes = lineBytes;
        environment.out << "  records to send " << units << "\n";
    } else {
        int parsed = 0;
        // Parsing continues while ParseNextRecord returns 0. A negative result is a failure, and
        // any other result ends the parse.
        while ((parsed = image.ParseNextRecord()) == 0) {
        }
        if (parsed < 0) {
            environment.err << "vandrel-flash: "
                            << LoadString(IDS_PREPARE_FAILED, environment.language) << "\n";
            return ExitCode(UpdateEnd::Unknown);
        }
        int address = 0;
        for (int i = 0;; ++i) {
            const unsigned char* page = image.GetPage(i, address);
            if (page == nullptr) {
                break;
            }
            // Only pages that hold data count, as VerifyPages also skips the empty ones.
            units += image.PageHasData(page) ? 1 : 0;
        }
        // Each page is counted as its kPageBytes plus four more bytes on the line.
        sentBytes = static_cast<std::int64_t>(units) * (4 + kPageBytes);
        environment.out << "  pages to write  " << units << " of " << kPageBytes << " bytes\n";
        // The ID code counts as present only when all of its bytes lie inside page memory and
        // match kIdCode. A single byte outside the memory or a single difference makes it absent.
        bool idCode = image.baseAddressSet && image.HasPageMemory();
        for (std::uint32_t i = 0; idCode && i < sizeof kIdCode; ++i) {
            const std::int64_t offset =
                static_cast<std::int64_t>(kIdCodeAddress + i) - image.baseAddress;
            idCode = offset >= 0 && offset < static_cast<std::int64_t>(image.memorySize) &&
                     image.ByteAt(offset) == kIdCode[i];
        }
        environment.out << FormatText("  ID code         %s at 0x%06X\n",
                                      idCode ? "present" : "not present",
                                      static_cast<unsigned>(kIdCodeAddress));
    }
    // SELK is estimated at 19200 baud and every other unit at 57600, matching the baud rate
    // printed below.
    const double seconds = EstimatedSeconds(unit, units, sentBytes);
    environment.out << FormatText(
                           "  update time     about %.0f s at %d baud, plus the "
                           "instrument's erase and write times\n",
                           seconds, unit == SELK ? 19200 : 57600)
                    << "vandrel-flash: the firmware is valid (exit status 0)\n";
    return 0;
}

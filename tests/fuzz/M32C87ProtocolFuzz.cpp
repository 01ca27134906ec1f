// The M32C/87 boot protocol, each operation once, fed with any instrument answers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzLine.h"
#include "kv_M32C87serial.h"
#include "kv_exception.h"

namespace {

// Drives one M32C/87 device through open, initialization, baud changes, version read, unlocking,
// ID check, erase, two page programs, relocking and close, over a scripted line whose answers are
// the fuzz input. After an erase or program that the device reports as done, the last line event
// must be a read whose first byte has the ready bit and lacks that operation's error bit. Any
// kv_exception ends the run and must be an error.
constexpr unsigned char kStatusReady = 0x80;
constexpr unsigned char kEraseError = 0x20;
constexpr unsigned char kProgramError = 0x10;

// A status wait that ends well has just read a ready status without the error bit.
void CheckReadyStatus(const fuzz_line::ScriptedLine& line, unsigned char errorBit) {
    const std::vector<fuzz_line::LineEvent>& events = line.Events();
    // Reads are recorded only when they carry bytes, so a read event always has a first byte to
    // test.
    FUZZ_CHECK(!events.empty() && !events.back().written);
    const auto status = static_cast<unsigned char>(events.back().bytes[0]);
    FUZZ_CHECK((status & kStatusReady) != 0 && (status & errorBit) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_line::ScriptedLine line(data, size);
    kv_M32C87serial device;
    std::strcpy(device.deviceName, "/dev/ttyFUZZ");
    try {
        device.Open();
        device.InitializeUnit();
        device.SendBaudRateCommand(9600);
        device.ChangeBaudRate(57600);
        const std::string version = device.GetVersion();
        FUZZ_CHECK(version.size() <= 10 && version.find('\0') == std::string::npos);
        device.Lock(false);
        device.CheckID();
        // Only a zero result from the erase holds the last answer to the erase status.
        if (device.Erase() == 0) {
            CheckReadyStatus(line, kEraseError);
        }
        const std::vector<char> page(256, '\x5A');
        // 0xFFFF00 is the last 256-byte page below the 24-bit limit.
        for (int address : {0xFFF000, 0xFFFF00}) {
            if (device.ProgramPage(address, page.data(), static_cast<int>(page.size()))) {
                CheckReadyStatus(line, kProgramError);
            }
        }
        device.Lock(true);
        device.ChangeBaudRate(9600);
        device.Close();
    } catch (const kv_exception& error) {
        // Any exception must be an error, whatever answers caused it.
        FUZZ_CHECK(error.IsError());
    }
    return 0;
}

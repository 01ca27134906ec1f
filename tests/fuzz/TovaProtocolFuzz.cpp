// The TOVA text protocol, handshake, erase and a short firmware's records, fed with any
// instrument answers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "FuzzLine.h"
#include "ProtocolFuzzSupport.h"
#include "TestFirmware.h"
#include "kv_TOVAserial.h"
#include "kv_exception.h"

// Runs one TOVA device through open, initialization, erase, the records of a small test firmware,
// and close, over a scripted line answered by the fuzz input. The event count taken before each
// operation marks where its write starts, so the answer after it can be found. An erase or data
// record reported as done must not have been answered with the boot loader's refusal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the firmware is built once for all inputs.
    static const test_firmware::Firmware firmware =
        test_firmware::MakeFirmware({{0x020000, 32}}, 16, 7);
    fuzz_line::ScriptedLine line(data, size);
    kv_TOVAserial device;
    std::strcpy(device.deviceName, "/dev/ttyFUZZ");
    try {
        device.Open();
        device.InitializeUnit();
        const std::size_t erase = line.EventCount();
        if (device.Erase() == 0) {
            FUZZ_CHECK(line.AnswerTo(erase).find(kTovaRefusal) == std::string::npos);
        }
        for (const std::string& record : firmware.lines) {
            const std::size_t sent = line.EventCount();
            const int failure = device.WriteRecord(record.c_str(), static_cast<int>(record.size()));
            // The first event of each record must be its own write, byte for byte.
            FUZZ_CHECK(line.Events().at(sent).bytes == record);
            if (failure == 0 && IsDataRecord(record)) {
                FUZZ_CHECK(line.AnswerTo(sent) != kTovaRefusal);
            }
        }
        device.Close();
    } catch (const kv_exception& error) {
        FUZZ_CHECK(error.IsError());
    }
    return 0;
}

// Whole transfers through the protocol classes and the real serial port into the
// simulated instruments, in the order the update procedure uses the operations.
#include <gtest/gtest.h>

#include <cstring>

#include "FirmwareImage.h"
#include "ProtocolTestSupport.h"
#include "ScaledClock.h"
#include "SimM32C87.h"
#include "SimTova.h"
#include "kv_M32C87serial.h"
#include "kv_TOVAserial.h"

namespace {

// Page size handed to FirmwareImage and ProgramPage; the expected page addresses below step by
// 0x100, which is this value.
constexpr int kPageSize = 256;

// Each byte depends only on its absolute address, so any slice of the same addresses gives the
// same bytes. For example, 0x0F8010 gives 0x10 * 13 + 5 = 213 (0xD5), because the higher address
// bytes only add multiples of 256 that the cast drops. The flash check at the end of the first
// test relies on this when it compares three bytes taken from the start of a record.
std::vector<std::uint8_t> Pattern(std::uint32_t address, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>((address + i) * 13 + 5);
    }
    return bytes;
}

// A small firmware: records that share pages, one across a page boundary, a gap of
// blank pages, bytes written as FF (a page of them stays blank), and the top page of
// the address space. Lines end with CR LF.
std::string SmallFirmware() {
    std::vector<std::string> lines;
    lines.push_back(test_firmware::Record('0', 0, {'s', 'm', 'a', 'l', 'l'}));
    // Thirty-four 16-byte records from 0x0F8010 up to 0x0F822F fill parts of the pages at
    // 0x0F8000, 0x0F8100 and 0x0F8200.
    for (std::uint32_t address = 0x0F8010; address < 0x0F8230; address += 16) {
        lines.push_back(test_firmware::Record('2', address, Pattern(address, 16)));
    }
    // Starts eight bytes below 0x0FA100, so its sixteen bytes put data into both 0x0FA000 and
    // 0x0FA100.
    lines.push_back(test_firmware::Record('2', 0x0FA0F8, Pattern(0x0FA0F8, 16)));
    // Only FF bytes, so the page at 0x0FB000 holds nothing but the blank value and is expected to
    // be skipped.
    lines.push_back(test_firmware::Record('2', 0x0FB000, std::vector<std::uint8_t>(32, 0xFF)));
    // Comes after higher addresses in the text, yet its page 0x0F8400 is expected in address order
    // among the others.
    lines.push_back(test_firmware::Record('2', 0x0F8400, Pattern(0x0F8400, 3)));
    // Ends exactly at 0xFFFFFF, the last byte of the 24-bit address space, inside the page at
    // 0xFFFF00.
    lines.push_back(test_firmware::Record('2', 0xFFFFF0, Pattern(0xFFFFF0, 16)));
    lines.push_back(test_firmware::Record('8', 0x0F8000, {}));
    std::string text;
    for (const std::string& line : lines) {
        // One header, 34 records, four single records and the end record make the 40 lines the
        // TOVA test expects.
        text += line + "\r\n";
    }
    return text;
}

class TransferTest : public ::testing::Test {
protected:
    TraceCapture trace;
    // Each test gets its own fixture, so every image is built from an untouched copy of the text.
    std::string text = SmallFirmware();
};

TEST_F(TransferTest, EveryPageOfTheFirmwareReachesTheM32C87Flash) {
    struct Case {
        UnitType unit;
        int workingRate;
    };
    // MERO runs at 57600 and SELK at 19200, and each case builds its own image, simulator and
    // port.
    for (const Case& c : {Case{MERO, 57600}, Case{SELK, 19200}}) {
        SCOPED_TRACE(c.workingRate);
        FirmwareImage image(text.data(), static_cast<std::int32_t>(text.size()), kPageSize);
        ASSERT_EQ(image.Validate(), 0);
        int parsed;
        // ParseNextRecord returns 0 for each record it takes and another value at the end; only 1
        // passes the check after the loop.
        while ((parsed = image.ParseNextRecord()) == 0) {
        }
        ASSERT_EQ(parsed, 1);
        ASSERT_EQ(image.baseAddress, 0x0F8000);

        SimM32C87 sim;
        sim.Start();
        InputQueueProbe probe(sim.SlavePath());
        Counted<kv_M32C87serial> port;
        SettlingClock clock(10, [&] { return LineSettled(&sim, &port, &probe); });
        port.trace = trace.Log();
        port.SetUnit(c.unit);
        // snprintf cuts the simulator path to the size of deviceName and always terminates it.
        std::snprintf(port.deviceName, sizeof port.deviceName, "%s", sim.SlavePath().c_str());
        port.SetLineSettings(9600, 0, 8, 1, false);
        ASSERT_TRUE(port.Open());
        ASSERT_TRUE(port.InitializeUnit());
        // The rate command is first sent for 9600, the speed the line was opened at, before
        // ChangeBaudRate moves both ends to the working rate.
        ASSERT_TRUE(port.SendBaudRateCommand(9600));
        ASSERT_TRUE(port.ChangeBaudRate(c.workingRate));
        EXPECT_EQ(port.GetVersion(), "VER.1.48");
        port.Lock(false);
        port.CheckID();
        port.Lock(false);
        ASSERT_EQ(port.Erase(), 0);

        std::vector<std::uint32_t> pagesWithData;
        int address = 0;
        // GetPage writes the page's address into `address` and returns null after the last page;
        // pages without data are skipped here, so blank pages are never sent.
        for (int index = 0; const unsigned char* page = image.GetPage(index, address); ++index) {
            if (image.PageHasData(page)) {
                pagesWithData.push_back(static_cast<std::uint32_t>(address));
                ASSERT_TRUE(
                    port.ProgramPage(address, reinterpret_cast<const char*>(page), kPageSize));
            }
        }
        // The lock bits go back on and the speed returns to 9600 before closing; the simulator
        // checks below expect the lock bits set.
        port.Lock(true);
        ASSERT_TRUE(port.ChangeBaudRate(9600));
        port.Close();

        std::vector<std::uint32_t> expectedPages = {0x0F8000, 0x0F8100, 0x0F8200, 0x0F8400,
                                                    0x0FA000, 0x0FA100, 0xFFFF00};
        EXPECT_EQ(pagesWithData, expectedPages);
        EXPECT_EQ(sim.ProgrammedPages(), expectedPages);
        EXPECT_TRUE(sim.WaitForUpdateComplete(1000));
        EXPECT_TRUE(sim.LockBitsEnabled());
        // No stray bytes reached the loader across the two speed changes.
        EXPECT_EQ(sim.GarbageBytes(), 0u);

        // The instrument's whole memory from the base address up equals the page memory.
        const std::uint32_t length =
            SimM32C87::kFlashSize - static_cast<std::uint32_t>(image.baseAddress);
        std::vector<std::uint8_t> flash =
            sim.ReadFlash(static_cast<std::uint32_t>(image.baseAddress), length);
        ASSERT_EQ(flash.size(), length);
        // The offset index * 256 assumes GetPage yields every page in order from the base address,
        // blank ones included; a blank page matches because unwritten flash reads FF.
        for (int index = 0; const unsigned char* page = image.GetPage(index, address); ++index) {
            ASSERT_EQ(std::memcmp(flash.data() + index * 256, page, 256), 0) << std::hex << address;
        }
        EXPECT_EQ(sim.ReadFlash(0x0F8010, 3), Pattern(0x0F8010, 3));
        // The byte just below the first record was never written and reads FF, the same value the
        // image holds there.
        EXPECT_EQ(sim.ReadFlash(0x0F800F, 1), std::vector<std::uint8_t>{0xFF});
    }
}

TEST_F(TransferTest, EveryLineOfTheFirmwareReachesTheTovaInstrument) {
    FirmwareImage image(text.data(), static_cast<std::int32_t>(text.size()), kPageSize);
    ASSERT_EQ(image.Validate(), 0);

    ScaledClock clock(5);
    SimTovaConfig config;
    // One wait before ready makes two handshakes, which is why the expected message list starts
    // with two.
    config.handshakeAnswers = {SimTova::kWait, SimTova::kReady};
    SimTova sim(config);
    sim.Start();
    kv_TOVAserial port;
    port.trace = trace.Log();
    port.SetUnit(TOVA);
    std::snprintf(port.deviceName, sizeof port.deviceName, "%s", sim.SlavePath().c_str());
    port.SetLineSettings(57600, 0, 8, 1, false);
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.InitializeUnit());
    ASSERT_TRUE(port.SendBaudRateCommand(9600));
    // For TOVA these speed calls send nothing and succeed, so the line stays at 57600.
    ASSERT_TRUE(port.ChangeBaudRate(57600));
    EXPECT_EQ(port.GetVersion(), "");
    port.Lock(false);
    port.CheckID();
    port.Lock(false);
    ASSERT_EQ(port.Erase(), 0);

    std::vector<std::string> lines;
    char line[256];
    // The first call passes true and the following ones pass false; a length of zero or less ends
    // the loop.
    for (int length = image.ReadLine(line, sizeof line, true); length > 0;
         length = image.ReadLine(line, sizeof line, false)) {
        lines.emplace_back(line, static_cast<std::size_t>(length));
        ASSERT_EQ(port.WriteRecord(line, length), 0) << line;
    }
    port.Close();

    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(sim.Records(), lines);
    // Lock and CheckID add nothing here: only the handshakes, the erase and the 40 lines reach the
    // instrument.
    std::vector<std::string> messages = {SimTova::kHandshake, SimTova::kHandshake, SimTova::kErase};
    messages.insert(messages.end(), lines.begin(), lines.end());
    EXPECT_EQ(sim.Messages(), messages);
    EXPECT_TRUE(sim.UpdateComplete());
}

}  // namespace

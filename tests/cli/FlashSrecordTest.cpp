// vandrel-flash against the simulated M32C/87 instrument with S-record texts as other tools
// write them, and with texts whose damage only the record order shows.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FlashProgram.h"
#include "ScaledClock.h"
#include "ScratchDir.h"
#include "SimM32C87.h"
#include "TestFirmware.h"
#include "UpdateEnd.h"
#include "ZeroLatencyLine.h"

namespace fs = std::filesystem;

namespace {

class FlashSrecordTest : public ::testing::Test {
protected:
    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::string path = (directory / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    int Run(const std::vector<std::string>& arguments) {
        out.str("");
        FlashEnvironment environment(out, err);
        // Discovery adds no ports, so only the port given on the command line can be used.
        environment.discoverPorts = [](std::vector<SSerInfo>&, bool) {};
        return RunFlashProgram(arguments, environment);
    }

    ZeroLatencyLine line;
    ScratchDir directory{"vandrel-srec-flash"};
    std::ostringstream out;
    std::ostringstream err;
};

// srec_cat writes a binary (or any input without a start address) with a count record
// last and no end record; the count proves the text whole.
TEST_F(FlashSrecordTest, SrecCatOutputFromABinaryUpdatesByteForByte) {
    if (std::string(SREC_CAT_PROGRAM).empty()) {
        GTEST_SKIP() << "srec_cat not found (Debian package srecord)";
    }
    constexpr std::uint32_t kStart = 0xFFF010;
    std::vector<char> binary(1500);
    // The fixed seed gives the same 1500 bytes on every run.
    std::mt19937 random(11);
    for (char& byte : binary) {
        byte = static_cast<char>(random() & 0xFF);
    }
    const std::string input = WriteFile("fw.bin", std::string(binary.begin(), binary.end()));
    const std::string file = (directory / "fw-MERO.mot").string();
    // Places the binary at 0xFFF010 and writes Motorola S-records; the quotes let paths contain
    // spaces.
    const std::string command = "\"" + std::string(SREC_CAT_PROGRAM) + "\" \"" + input +
                                "\" -binary -offset " + std::to_string(kStart) + " -o \"" + file +
                                "\" -motorola";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(file, std::ios::binary);
    std::string last;
    // Keeps the last line of the file, which must be a count record.
    for (std::string text; std::getline(in, text);) {
        last = text;
    }
    ASSERT_EQ(last.substr(0, 2), "S5") << "srec_cat's text no longer ends with a count";

    ScaledClock clock(1);
    SimM32C87 sim;
    sim.Start();
    EXPECT_EQ(Run({"--port", sim.SlavePath(), file}), 0) << out.str();

    // Covers the 4 KiB from 0xFFF000: 16 bytes before the data, the 1500 bytes of 0xFFF010 to
    // 0xFFF5EB, and the rest up to 0xFFFFFF.
    const std::vector<std::uint8_t> flash = sim.ReadFlash(0xFFF000, 0x1000);
    for (std::uint32_t i = 0; i < flash.size(); ++i) {
        // For i below 0x10 the unsigned subtraction wraps, so the i >= 0x10 test must come first;
        // i = 0x10 gives binary[0], and i = 0x5EC, past the data, expects 0xFF.
        const std::uint32_t offset = i - (kStart - 0xFFF000);
        const std::uint8_t expected = i >= kStart - 0xFFF000 && offset < binary.size()
                                          ? static_cast<std::uint8_t>(binary[offset])
                                          : 0xFF;
        ASSERT_EQ(flash[i], expected) << std::hex << 0xFFF000 + i;
    }
}

// A flipped bit in a type digit keeps the checksum right: the text must still be refused
// before anything reaches the instrument, and the message names the line.
TEST_F(FlashSrecordTest, RecordsOutOfPlaceAreRefusedBeforeAnythingIsSent) {
    const test_firmware::Firmware firmware =
        test_firmware::MakeFirmware({{0xFFF010, 512}, {0xFFF800, 64}});
    ASSERT_GE(firmware.lines.size(), 5u);
    const auto text = [&](std::size_t at, char type) {
        std::string joined;
        for (std::size_t i = 0; i < firmware.lines.size(); ++i) {
            std::string record = firmware.lines[i];
            if (i == at) {
                record[1] = type;
            }
            joined += record + "\r\n";
        }
        return joined;
    };
    const struct {
        const char* name;
        std::string text;
        const char* printed;
    } cases[] = {
        {"data record turned header", text(2, '0'),
         "\nLine 3: header record after the first line\n"},
        {"data record turned end record", text(2, '8'),
         "\nLine 3: end record before the last line\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87 sim;
        sim.Start();
        const std::string file = WriteFile("fw-MERO.mot", c.text);

        // Exit status 4 and an empty command log show the order was checked before the port was
        // used.
        EXPECT_EQ(Run({"--port", sim.SlavePath(), file}), 4) << out.str();

        EXPECT_NE(out.str().find(c.printed), std::string::npos) << out.str();
        EXPECT_TRUE(sim.Commands().empty());
        EXPECT_EQ(sim.Erases(), 0);
    }
}

}  // namespace

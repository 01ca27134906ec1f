// The check that keeps a firmware every update would refuse out of the build.
#include "FirmwareCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FirmwareEncipher.h"
#include "FirmwareGenerator.h"
#include "TestFirmware.h"

namespace ft = firmware_tools;

namespace {

// A 514-character record: legal for page programming, too long for the TOVA line buffer.
std::string LongRecordFirmware() {
    return "S0030000FC\r\n" +
           test_firmware::Record('2', 0x0F8000, std::vector<std::uint8_t>(251, 0x5A)) +
           "\r\nS804000000FB\r\n";
}

TEST(FirmwareCheckTest, RefusesWhatAnUpdateWouldRefuse) {
    const std::string good = ft::GenerateFirmware(ft::BuiltInFirmwareOptions());
    std::string badChecksum = good;
    // One data digit of the first data record one bit off: a well-formed, wrong record.
    char& digit = badChecksum[badChecksum.find("\nS2") + 20];
    digit = "0123456789ABCDEF"[std::stoi(std::string(1, digit), nullptr, 16) ^ 1];
    std::string cut = good.substr(0, good.rfind("S8"));
    const struct {
        const char* name;
        const char* header;
        std::string text;
        bool ok;
    } cases[] = {
        {"generated built-in image", "Zevrin MERO DEMO", good, true},
        {"one digit changed", "Zevrin MERO V5.03b", badChecksum, false},
        {"no end record", "Zevrin MERO V5.03b", cut, false},
        {"header and end only", "Zevrin MERO V5.03b", "S0030000FC\r\nS804000000FB\r\n", false},
        {"long record for MERO", "Zevrin MERO V1.00", LongRecordFirmware(), true},
        {"long record for SELK", "Zevrin SELK V1.00", LongRecordFirmware(), true},
        {"long record for TOVA", "Morvanlek TOVA V1.00", LongRecordFirmware(), false},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(ft::CheckBuiltInFirmware(c.header, c.text, false, error), c.ok) << c.name;
        EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;

        // The enciphered form, as a .moc file is built in, gives the same answer.
        std::string enciphered = c.text;
        std::string cipherError;
        ASSERT_TRUE(ft::EncipherText(enciphered, cipherError)) << c.name;
        EXPECT_EQ(ft::CheckBuiltInFirmware(c.header, enciphered, true, error), c.ok) << c.name;
    }
}

TEST(FirmwareCheckTest, RefusesAnEncipheredTextThatCannotBeDeciphered) {
    std::string error;
    EXPECT_FALSE(ft::CheckBuiltInFirmware("Zevrin MERO V5.03b", "S0-30000FC\r\n", true, error));
    EXPECT_NE(error.find("deciphered"), std::string::npos) << error;
}

}  // namespace

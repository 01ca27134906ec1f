#include <string>

#include <gtest/gtest.h>

#include "Cpi_SerialPort.h"

namespace {

// Each test runs in a process of its own under CTest, so the shared buffer starts empty.
TEST(ExtractComName, EmptyBeforeTheFirstMatch) {
    EXPECT_STREQ(ExtractComName("Auto"), "");
    EXPECT_STREQ(ExtractComName(""), "");
}

TEST(ExtractComName, SequenceOfTexts) {
    // In order: a text that names no port gives the previous result.
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"USB Serial Port (COM7)", "COM7"},
        {"Auto", "COM7"},
        {"Com3", "COM7"},
        {"COM0", "COM7"},
        {"COM-1", "COM7"},
        {"COM", "COM7"},
        {"COM 5", "COM5"},
        {"COM+12", "COM12"},
        {"COM\t3x", "COM3"},
        {"Port COM", "COM3"},
        {"xCOMy COM4 COM9", "COM4"},
        {"COM10", "COM10"},
        {"comCOM2", "COM2"},
        {"COM99999999999", "COM2147483647"},
        {"FT232R USB UART (/dev/ttyUSB0)", "/dev/ttyUSB0"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"Adapter (x) (/dev/ttyUSB3)", "/dev/ttyUSB3"},
        {"Adapter (/dev/ttyS1) (COM1)", "/dev/ttyS1"},
        {"Adapter (COM6) (/dev/ttyS1", "COM6"},
        {"Auto", "COM6"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ExtractComName(c.text), c.name) << c.text;
    }
}

TEST(ExtractComName, ReturnsOneSharedBuffer) {
    const char* first = ExtractComName("COM1");
    const char* second = ExtractComName("COM2");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "COM2");
}

TEST(ExtractComName, LongPathIsCutToTheBuffer) {
    const std::string path = "/dev/" + std::string(400, 'p');
    const std::string name = ExtractComName(path.c_str());
    EXPECT_EQ(name, path.substr(0, 255));
}

}  // namespace

#include <filesystem>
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
        // A path that holds parentheses of its own keeps them.
        {"Extra port (/dev/serial/my adapter (1))", "/dev/serial/my adapter (1)"},
        {"/dev/serial/my adapter (1)", "/dev/serial/my adapter (1)"},
        {"Extra port (/dev/a (/b))", "/dev/a (/b)"},
        {"Adapter (/dev/ttyS2) (COM1) (", "/dev/ttyS2"},
        {"Adapter (x (/dev/ttyS3)", "/dev/ttyS3"},
        // A path inside a group of its own.
        {"Desc (adapter (/dev/x))", "/dev/x"},
        {"Desc (adapter (/dev/x) more) (COM2)", "/dev/x"},
        {"Desc ((/dev/y)) (/dev/z)", "/dev/z"},
        {"Desc (adapter (/dev/x)", "/dev/x"},
        // A display text with a '/' in its device name still names its COM port.
        {"USB/RS-232 Adapter (COM8)", "COM8"},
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

// A name cut to fit would open a different device: a path that does not fit names
// nothing, and the open then fails on the empty name.
TEST(ExtractComName, PathTooLongForTheNameIsNoName) {
    const std::string fits = "/dev/" + std::string(250, 'p');
    const struct {
        std::string text;
        std::string name;
    } cases[] = {
        {fits, fits},
        {"/dev/" + std::string(400, 'p'), ""},
        {fits + "q", ""},
        {"Adapter (" + fits + ")", fits},
        {"Adapter (/dev/" + std::string(400, 'p') + ")", ""},
    };
    for (const auto& c : cases) {
        ExtractComName("COM1");
        EXPECT_EQ(ExtractComName(c.text.c_str()), c.name) << c.text.size();
    }
}

// A path relative to the current folder is named in full, so a message about it says
// where the port was looked for.
TEST(ExtractComName, RelativePathIsMadeAbsolute) {
    namespace fs = std::filesystem;
    const fs::path before = fs::current_path();
    const fs::path folder = fs::path(testing::TempDir()) / "vandrel_port_folder";
    const fs::path sub = folder / "sub";
    fs::create_directories(sub);
    fs::current_path(folder);
    const std::string base = fs::current_path().generic_string();
    // Fits the port's name alone, but not behind the current folder.
    const std::string tooLong = "pts/" + std::string(250, 'p');
    // Fits neither way.
    const std::string farTooLong = "pts/" + std::string(300, 'p');

    const struct {
        fs::path cwd;
        std::string text;
        std::string name;
    } cases[] = {
        {folder, "pts/0", base + "/pts/0"},
        {folder, "./ttyUSB0/", base + "/ttyUSB0/"},
        {sub, "../pts/1", base + "/pts/1"},
        {folder, "COM3/x", base + "/COM3/x"},
        // The full path would not fit the port's name: the open finds it relative.
        {folder, tooLong, tooLong},
        // Cut to fit, it would name a different device.
        {folder, farTooLong, ""},
    };
    for (const auto& c : cases) {
        fs::current_path(c.cwd);
        EXPECT_EQ(ExtractComName(c.text.c_str()), c.name) << c.text;
    }
    fs::current_path(before);
    fs::remove_all(folder);
}

}  // namespace

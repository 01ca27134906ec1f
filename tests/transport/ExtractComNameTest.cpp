#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Cpi_SerialPort.h"
#include "SerialPlatform.h"

#include "ScratchDir.h"

namespace {

// A bare device name as the system's device folder holds it ("/dev/ttyUSB0" on Linux).
std::string Bare(const std::string& name) {
    return DeviceFolder() + name;
}

TEST(ExtractComName, SequenceOfTexts) {
    // In order, so that a text which names no port shows that it does not give the
    // previous result.
    const struct {
        const char* text;
        std::string name;
    } cases[] = {
        {"USB Serial Port (COM7)", "COM7"},
        {"", ""},
        {"COM 5", "COM5"},
        {"Port COM", ""},
        {"COM+12", "COM12"},
        {"COM\t3x", "COM3"},
        {"xCOMy COM4 COM9", "COM4"},
        {"COM10", "COM10"},
        {"comCOM2", "COM2"},
        {"COM99999999999", "COM2147483647"},
        {"FT232R USB UART (/dev/ttyUSB0)", "/dev/ttyUSB0"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"Adapter (x) (/dev/ttyUSB3)", "/dev/ttyUSB3"},
        {"Adapter (/dev/ttyS1) (COM1)", "/dev/ttyS1"},
        {"Adapter (COM6) (/dev/ttyS1", "COM6"},
        // A path that holds parentheses of its own keeps them.
        {"Extra port (/dev/serial/my adapter (1))", "/dev/serial/my adapter (1)"},
        {"/dev/serial/my adapter (1)", "/dev/serial/my adapter (1)"},
        {"Extra port (/dev/a (/b))", "/dev/a (/b)"},
        {"Adapter (/dev/ttyS2) (COM1) (", "/dev/ttyS2"},
        {"Adapter (x (/dev/ttyS3)", "/dev/ttyS3"},
        // Parentheses that do not pair around a path: no port, not the one before.
        {"Extra port (/dev/serial/my adapter (1)", ""},
        {"/dev/ttyS4", "/dev/ttyS4"},
        {"Extra port (/dev/ttyS5", ""},
        {"/dev/ttyS4", "/dev/ttyS4"},
        {"Adapter ((x)", ""},
        // A path inside a group of its own.
        {"Desc (adapter (/dev/x))", "/dev/x"},
        {"Desc (adapter (/dev/x) more) (COM2)", "/dev/x"},
        {"Desc ((/dev/y)) (/dev/z)", "/dev/z"},
        {"Desc (adapter (/dev/x)", "/dev/x"},
        // A display text with a '/' in its device name still names its COM port.
        {"USB/RS-232 Adapter (COM8)", "COM8"},
        // A device's name alone is looked up where the system keeps its devices.
        {"ttyUSB0", Bare("ttyUSB0")},
        {"cu.usbserial-1410", Bare("cu.usbserial-1410")},
        {"Com3", Bare("Com3")},
        {"COM0", Bare("COM0")},
        {"Auto", Bare("Auto")},
        {"two words", ""},
    };
    for (const auto& c : cases) {
        ExtractComName("COM1");
        EXPECT_EQ(ExtractComName(c.text), c.name) << c.text;
    }
    ExtractComName("COM1");
    EXPECT_STREQ(ExtractComName(nullptr), "COM1");
}

TEST(ExtractComName, ReturnsOneSharedBuffer) {
    const char* first = ExtractComName("COM1");
    const char* second = ExtractComName("COM2");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "COM2");
}

// A name cut to fit would open a different device: a path is kept whole as long as the
// port's name holds it (255 characters and far more), else it names nothing and the open
// fails on the empty name.
TEST(ExtractComName, PathTooLongForTheNameIsNoName) {
    const std::size_t room = sizeof Cpi_SerialPort().deviceName - 1;
    const std::string fits = "/dev/" + std::string(room - 5, 'p');
    const std::string path255 = "/dev/" + std::string(250, 'p');
    const struct {
        std::string text;
        std::string name;
    } cases[] = {
        {path255, path255},
        {"Adapter (" + path255 + ")", path255},
        {fits, fits},
        {fits + "q", ""},
        {"Adapter (" + fits + ")", fits},
        {"Adapter (" + fits + "q)", ""},
        {std::string(room + 1, 'q'), ""},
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
    const ScratchDir scratch;
    const fs::path folder = scratch / "port_folder";
    const fs::path sub = folder / "sub";
    fs::create_directories(sub);
    fs::current_path(folder);
    const std::string base = fs::current_path().generic_string();
    const std::size_t room = sizeof Cpi_SerialPort().deviceName - 1;
    // Fits the port's name alone, but not behind the current folder.
    const std::string tooLong = "pts/" + std::string(room - 5, 'p');
    // Fits neither way.
    const std::string farTooLong = "pts/" + std::string(room, 'p');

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
}

}  // namespace

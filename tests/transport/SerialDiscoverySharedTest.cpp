#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cpi_SerialPort.h"
#include "SerialDiscovery.h"
#include "SerialDiscoveryInternal.h"

// The parts of discovery that every platform shares: the final pass, extra ports and the
// name order. No system ports are touched, so these also run in the Windows build.

using discovery::CompletePortList;

namespace {

std::vector<std::string> DevicePaths(const std::vector<SSerInfo>& ports) {
    std::vector<std::string> paths;
    for (const SSerInfo& port : ports) {
        paths.push_back(port.devicePath);
    }
    return paths;
}

struct FinalPassCase {
    const char* name;
    SSerInfo in;
    const char* portName;
    const char* friendlyName;
    const char* description;
};

SSerInfo Record(const char* portName, const char* friendlyName, const char* description) {
    SSerInfo port;
    port.devicePath = "\\\\.\\x";
    port.portName = portName;
    port.friendlyName = friendlyName;
    port.description = description;
    return port;
}

TEST(FinalPass, FillsNamesAndCutsTheDescription) {
    const FinalPassCase cases[] = {
        {"device name with port in parentheses", Record("", "USB Serial Port (COM4)", ""),
         "USB Serial Port (COM4)", "USB Serial Port (COM4)", "USB Serial Port"},
        {"no parenthesised end", Record("", "Communications Port", ""), "Communications Port",
         "Communications Port", "Communications Port"},
        {"')' before the end", Record("", "Port (COM4) spare", ""), "Port (COM4) spare",
         "Port (COM4) spare", "Port (COM4) spare"},
        {"first ')' is not the last character", Record("", "Port (a) (COM4)", ""),
         "Port (a) (COM4)", "Port (a) (COM4)", "Port (a) (COM4)"},
        {"' (' at the very start", Record("", " (COM4)", ""), " (COM4)", " (COM4)", " (COM4)"},
        {"'(' without a blank", Record("", "Port(COM4)", ""), "Port(COM4)", "Port(COM4)",
         "Port(COM4)"},
        {"')' only at the end", Record("", "Port COM4)", ""), "Port COM4)", "Port COM4)",
         "Port COM4)"},
        {"numbered port without names", Record("COM3", "", ""), "COM3", "COM3", "COM3"},
        {"registry port with friendly name", Record("COM1", "Communications Port (COM1)", ""),
         "COM1", "Communications Port (COM1)", "Communications Port"},
        {"device description kept", Record("", "USB Serial Port (COM4)", "FT232R"),
         "USB Serial Port (COM4)", "USB Serial Port (COM4)", "FT232R"},
        {"all names empty", Record("", "", ""), "", "", ""},
    };
    for (const FinalPassCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SSerInfo> ports{c.in};
        CompletePortList(ports, false);
        ASSERT_EQ(ports.size(), 1u);
        EXPECT_EQ(ports[0].portName, c.portName);
        EXPECT_EQ(ports[0].friendlyName, c.friendlyName);
        EXPECT_EQ(ports[0].description, c.description);
        EXPECT_EQ(ports[0].devicePath, c.in.devicePath);
    }
}

TEST(ExtraPorts, ParsesColonSeparatedPathsOnce) {
    struct Case {
        const char* value;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {":::", {}},
        {"/dev/pts/7", {"/dev/pts/7"}},
        {":/dev/pts/7::/dev/rfcomm0:", {"/dev/pts/7", "/dev/rfcomm0"}},
        {"/dev/pts/7:/dev/pts/8:/dev/pts/7", {"/dev/pts/7", "/dev/pts/8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        EXPECT_EQ(discovery::ParseExtraPorts(c.value), c.paths);
    }
}

TEST(ExtraPorts, AppendsUnlistedPathsAsNamedRecords) {
    std::vector<SSerInfo> ports(1);
    ports[0].devicePath = "/dev/ttyUSB0";
    ports[0].friendlyName = "FT232R USB UART (/dev/ttyUSB0)";

    discovery::AppendExtraPorts(ports, "/dev/pts/7:/dev/ttyUSB0:/dev/pts/9");
    CompletePortList(ports, false);

    ASSERT_EQ(DevicePaths(ports),
              (std::vector<std::string>{"/dev/ttyUSB0", "/dev/pts/7", "/dev/pts/9"}));
    EXPECT_EQ(ports[1].friendlyName, "Extra port (/dev/pts/7)");
    EXPECT_EQ(ports[1].portName, "Extra port (/dev/pts/7)");
    EXPECT_EQ(ports[1].description, "Extra port");
    EXPECT_FALSE(ports[1].isUsb);
    EXPECT_STREQ(ExtractComName(ports[1].portName.c_str()), "/dev/pts/7");
    EXPECT_STREQ(ExtractComName(ports[2].portName.c_str()), "/dev/pts/9");
}

TEST(NaturalOrder, ComparesEmbeddedNumbersByValue) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"ttyUSB2", "ttyUSB10", true}, {"ttyUSB10", "ttyUSB2", false}, {"ttyACM0", "ttyUSB0", true},
        {"ttyS1", "ttyS1", false},     {"ttyS", "ttyS0", true},        {"ttyS0", "ttyS", false},
        {"ttyS01", "ttyS1", true},     {"ttyS1", "ttyS01", false},     {"ttyS9a", "ttyS9b", true},
        {"ttyS100", "ttyS99", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(discovery::NaturalLess(c.a, c.b), c.less);
    }
}

}  // namespace

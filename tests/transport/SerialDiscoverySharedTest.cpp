/*
 * Runs the shared discovery helpers on hand-built SSerInfo vectors: the final naming pass
 * (CompletePortList), extra-port parsing and appending, COM-name recognition, registry merging,
 * and the natural name order. Each case builds a fresh vector, runs one helper or a helper
 * followed by the final pass, and compares device paths and names. Several tests pass the
 * resulting list text back through ExtractComName to check that what the list shows leads back to
 * the port. ExtractComName returns one shared buffer, so each result is compared before the next
 * call.
 */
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

// Reduces a list to its device paths in order, so one comparison checks both which records exist
// and their order.
std::vector<std::string> DevicePaths(const std::vector<SSerInfo>& ports) {
    std::vector<std::string> paths;
    for (const SSerInfo& port : ports) {
        paths.push_back(port.devicePath);
    }
    return paths;
}

// An input record and the three names expected after the final pass. The device path is compared
// against the input, since the pass must leave it unchanged.
struct FinalPassCase {
    const char* name;
    SSerInfo in;
    const char* portName;
    const char* friendlyName;
    const char* description;
};

// Uses a fixed device path, so the cases differ only in their three names.
SSerInfo Record(const char* portName, const char* friendlyName, const char* description) {
    SSerInfo port;
    port.devicePath = "\\\\.\\x";
    port.portName = portName;
    port.friendlyName = friendlyName;
    port.description = description;
    return port;
}

TEST(FinalPass, FillsNamesAndCutsTheDescription) {
    // The pass copies the friendly name into an empty port name. It also sets the description to
    // the friendly name cut before its last group, but only when the name ends in " (…)". That
    // group must hold the first ')', and the blank must not open the text. For example, "USB
    // Serial Port (COM4)" gives the description "USB Serial Port". "Port (a) (COM4)" is kept whole
    // because its first ')' is not the last character. A description that is already given, such
    // as "FT232R", is kept.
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
    // Splits on ':', drops empty pieces and later repeats, and keeps the first-seen order. An
    // unset value gives the same empty list as "".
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

    // /dev/ttyUSB0 is skipped because a record already has that device path. The other two paths
    // are added in the order given, each named "Extra port (path)". The final pass then fills in
    // portName and cuts the description to "Extra port".
    discovery::AppendExtraPorts(ports, "/dev/pts/7:/dev/ttyUSB0:/dev/pts/9");
    CompletePortList(ports, false);

    ASSERT_EQ(DevicePaths(ports),
              (std::vector<std::string>{"/dev/ttyUSB0", "/dev/pts/7", "/dev/pts/9"}));
    EXPECT_EQ(ports[1].friendlyName, "Extra port (/dev/pts/7)");
    EXPECT_EQ(ports[1].portName, "Extra port (/dev/pts/7)");
    EXPECT_EQ(ports[1].description, "Extra port");
    EXPECT_FALSE(ports[1].isUsb);
    // The path is recovered from the parenthesised group at the end of the list text.
    EXPECT_STREQ(ExtractComName(ports[1].portName.c_str()), "/dev/pts/7");
    EXPECT_STREQ(ExtractComName(ports[2].portName.c_str()), "/dev/pts/9");
}

TEST(RegistryPorts, TakesOnlyComNames) {
    struct Case {
        const char* text;
        const char* plain;        // as a registry value
        const char* inFriendly;   // as a friendly name
    };
    // PlainComName accepts only a whole "COM" plus a number without leading zeros, in any case,
    // and returns it upper-cased. So a trailing blank, a prefix, COM0, COM03 and an overlong
    // number all give "". ComNameInFriendlyName takes the COM name from a "(…)" group even when
    // text follows it. It rejects groups that are reversed or that hold no COM name.
    const Case cases[] = {
        {"COM9", "COM9", ""},
        {"com12", "COM12", ""},
        {"Com3", "COM3", ""},
        {"COM0", "", ""},
        {"COM03", "", ""},
        {"COM", "", ""},
        {"COM9 ", "", ""},
        {"COM-1", "", ""},
        {"CNCA0", "", ""},
        {"\\\\.\\COM9", "", ""},
        {"COM1234567890", "", ""},
        {"", "", ""},
        {"USB Serial Port (COM4)", "", "COM4"},
        {"Port (a) (COM12)", "", "COM12"},
        {"Port (COM4) spare", "", "COM4"},
        {"Bluetooth link (com7)", "", "COM7"},
        {"Communications Port", "", ""},
        {"Virtual port (CNCA0)", "", ""},
        {"Broken )COM4(", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(discovery::PlainComName(c.text), c.plain);
        EXPECT_EQ(discovery::ComNameInFriendlyName(c.text), c.inFriendly);
    }
}

// What the device-interface walk gives for a USB adapter and a motherboard port.
std::vector<SSerInfo> DeviceWalk() {
    // A fresh copy is built on every call, so tests can call it again to get the untouched
    // expected paths.
    std::vector<SSerInfo> ports(2);
    ports[0].devicePath = "\\\\?\\usb#vid_0403&pid_6001#a1#{86e0d1e0}";
    ports[0].friendlyName = "USB Serial Port (COM4)";
    ports[0].description = "USB Serial Port";
    ports[0].isUsb = true;
    ports[1].devicePath = "\\\\?\\acpi#pnp0501#1#{86e0d1e0}";
    ports[1].friendlyName = "Communications Port (COM1)";
    ports[1].description = "Communications Port";
    return ports;
}

TEST(RegistryPorts, AddsWhatTheDeviceWalkMissedAsPlainPorts) {
    std::vector<SSerInfo> ports = DeviceWalk();
    // COM4 and COM1 are already known through listedNames, so only COM9 and COM10 are added. They
    // appear after the walked ports, ordered by number rather than by text, with device paths
    // \\.\COM9 and \\.\COM10.
    discovery::MergeRegistryPorts(ports, {"COM4", "COM1"}, {"COM1", "COM10", "COM4", "COM9"});
    CompletePortList(ports, false);

    ASSERT_EQ(DevicePaths(ports),
              (std::vector<std::string>{DeviceWalk()[0].devicePath, DeviceWalk()[1].devicePath,
                                        "\\\\.\\COM9", "\\\\.\\COM10"}));
    EXPECT_EQ(ports[0].portName, "USB Serial Port (COM4)");
    EXPECT_TRUE(ports[0].isUsb);
    for (std::size_t i = 2; i < ports.size(); ++i) {
        const std::string name = i == 2 ? "COM9" : "COM10";
        SCOPED_TRACE(name);
        // Added records are named "Serial port (COMn)". The final pass copies that name into
        // portName and cuts the description to "Serial port".
        EXPECT_EQ(ports[i].friendlyName, "Serial port (" + name + ")");
        EXPECT_EQ(ports[i].portName, ports[i].friendlyName);
        EXPECT_EQ(ports[i].description, "Serial port");
        EXPECT_FALSE(ports[i].isUsb);
        // The text in the list leads back to the port.
        EXPECT_STREQ(ExtractComName(ports[i].portName.c_str()), name.c_str());
    }
}

TEST(RegistryPorts, NeverListsAPortTwice) {
    struct Case {
        const char* name;
        std::vector<std::string> listedNames;
        std::vector<std::string> registry;
        std::vector<std::string> added;  // device paths after the two walked ports
    };
    // Registry names match known names regardless of case, so "com4" matches a walked COM4 and
    // "com9" collapses into COM9. Names PlainComName rejects are dropped.
    const Case cases[] = {
        {"registry holds only walked ports", {"COM4", "COM1"}, {"COM4", "COM1"}, {}},
        // A driver whose friendly name does not show the port: known by its own name.
        {"walked port known by its driver's name", {"COM4", "COM1", "COM5"}, {"COM5"}, {}},
        {"walked port known by its friendly name only", {"", ""}, {"com4", "COM1"}, {}},
        {"same name twice in the registry", {}, {"COM9", "com9", "COM9"}, {"\\\\.\\COM9"}},
        {"names that are no COM port", {}, {"CNCA0", "COM0", "", "COM9"}, {"\\\\.\\COM9"}},
        {"empty registry", {"COM4", "COM1"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SSerInfo> ports = DeviceWalk();
        discovery::MergeRegistryPorts(ports, c.listedNames, c.registry);
        // Walked records keep their place, and any additions follow them.
        std::vector<std::string> expected = DevicePaths(DeviceWalk());
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(DevicePaths(ports), expected);
    }
}

TEST(RegistryPorts, OrderDoesNotDependOnTheRegistrysOrder) {
    // Both registry orders must yield COM2, COM3, COM11 and COM20, because the added ports are
    // sorted by number value.
    const std::vector<std::string> expected{"\\\\.\\COM2", "\\\\.\\COM3", "\\\\.\\COM11",
                                            "\\\\.\\COM20"};
    for (const std::vector<std::string>& registry :
         {std::vector<std::string>{"COM20", "COM3", "COM11", "COM2"},
          std::vector<std::string>{"COM2", "COM11", "COM20", "COM3"}}) {
        std::vector<SSerInfo> ports;
        discovery::MergeRegistryPorts(ports, {}, registry);
        EXPECT_EQ(DevicePaths(ports), expected) << registry[0];
    }
}

// A port that another lister already gave by its open name is not added again.
TEST(RegistryPorts, KnowsPortsByTheirOpenName) {
    std::vector<SSerInfo> ports(1);
    ports[0].devicePath = "\\\\.\\COM3";
    ports[0].portName = "COM3";
    // With listedNames empty, the existing record's portName "COM3" still counts as known, so only
    // COM7 is added.
    discovery::MergeRegistryPorts(ports, {}, {"COM3", "COM7"});
    EXPECT_EQ(DevicePaths(ports), (std::vector<std::string>{"\\\\.\\COM3", "\\\\.\\COM7"}));
}

TEST(NaturalOrder, ComparesEmbeddedNumbersByValue) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Digit runs compare by value, so ttyUSB2 sorts before ttyUSB10. When the values are equal,
    // "01" sorts before "1". A name that is a prefix of another sorts first, and equal names are
    // not less.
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

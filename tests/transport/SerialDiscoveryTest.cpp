#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cpi_SerialPort.h"
#include "SerialDiscovery.h"
#include "SerialDiscoveryInternal.h"

namespace fs = std::filesystem;
using discovery::CompletePortList;

namespace {

// A throw-away directory that shapes its contents like the kernel's sysfs: class
// entries are relative symlinks into devices/, ttys point at their device with `device`.
class FakeSysfs {
public:
    FakeSysfs() {
        std::string pattern = (fs::temp_directory_path() / "disc-sysfs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root = pattern;
        fs::create_directories(root / "class" / "tty");
    }
    ~FakeSysfs() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    void File(const std::string& path, const std::string& text) const {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text << '\n';
    }
    void Link(const std::string& path, const std::string& target) const {
        fs::create_directories((root / path).parent_path());
        fs::create_symlink(target, root / path);
    }

    // A tty class entry for devices/<ttyDir> (which ends in tty/<name>), with its
    // `device` link when the tty has one.
    void Tty(const std::string& ttyDir, const std::optional<std::string>& deviceLink) const {
        const std::string name = fs::path(ttyDir).filename().string();
        File("devices/" + ttyDir + "/dev", "4:64");
        if (deviceLink) {
            Link("devices/" + ttyDir + "/device", *deviceLink);
        }
        Link("class/tty/" + name, "../../devices/" + ttyDir);
    }

    // A USB device directory with its identity and optional strings.
    void UsbDevice(const std::string& dir, const std::string& vendor, const std::string& product,
                   const std::string& productText, const std::string& manufacturer) const {
        File("devices/" + dir + "/idVendor", vendor);
        File("devices/" + dir + "/idProduct", product);
        if (!productText.empty()) {
            File("devices/" + dir + "/product", productText);
        }
        if (!manufacturer.empty()) {
            File("devices/" + dir + "/manufacturer", manufacturer);
        }
    }

    fs::path root;
};

constexpr const char* kHub = "pci0000:00/0000:00:14.0/usb1";

// A machine with one of each kind of tty that discovery must tell apart.
void BuildMachine(const FakeSysfs& sys) {
    // The root hub is a USB device too: the port must take its nearest one.
    sys.UsbDevice(kHub, "1d6b", "0003", "xHCI Host Controller", "Linux xhci-hcd");

    // usb-serial adapter: the tty sits below a port device below the interface.
    const std::string ftdi = std::string(kHub) + "/1-1";
    sys.UsbDevice(ftdi, "0403", "6001", "FT232R USB UART", "FTDI");
    sys.File("devices/" + ftdi + "/1-1:1.0/bInterfaceNumber", "00");
    sys.Link("devices/" + ftdi + "/1-1:1.0/ttyUSB0/driver",
             "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
    sys.Tty(ftdi + "/1-1:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0");

    // Two more adapters, one naming only its maker, one with no strings at all; their
    // numbers check the natural order (ttyUSB2 before ttyUSB10).
    const std::string maker = std::string(kHub) + "/1-3";
    sys.UsbDevice(maker, "10c4", "ea60", "", "Silicon Labs");
    sys.Tty(maker + "/1-3:1.0/ttyUSB10/tty/ttyUSB10", "../../../ttyUSB10");
    const std::string bare = std::string(kHub) + "/1-4";
    sys.UsbDevice(bare, "1a86", "7523", "", "");
    sys.Tty(bare + "/1-4:1.0/ttyUSB2/tty/ttyUSB2", "../../../ttyUSB2");

    // CDC-ACM: the tty's device is the interface itself.
    const std::string acm = std::string(kHub) + "/1-2";
    sys.UsbDevice(acm, "2e8a", "000a", "Pico", "Raspberry Pi");
    sys.Tty(acm + "/1-2:1.0/tty/ttyACM0", "../../../1-2:1.0");

    // A UART found by PnP on a recent kernel: serial-base port device, UART type in sysfs.
    sys.Link("devices/pnp0/00:00/driver", "../../../bus/pnp/drivers/serial");
    sys.Tty("pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0", "../../../00:00:0.0");
    sys.File("devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0/type", "4");

    // A legacy 8250 slot with nothing behind it, type given by sysfs.
    sys.Link("devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
    sys.Tty("platform/serial8250/serial8250:0/serial8250:0.1/tty/ttyS1", "../../../serial8250:0.1");
    sys.File("devices/platform/serial8250/serial8250:0/serial8250:0.1/tty/ttyS1/type", "0");

    // Legacy 8250 slots of an older kernel without the type file: only the ioctl tells.
    sys.Tty("platform/serial8250/tty/ttyS2", "../../../serial8250");
    sys.Tty("platform/serial8250/tty/ttyS3", "../../../serial8250");
    sys.Tty("platform/serial8250/tty/ttyS4", "../../../serial8250");

    // A UART of another driver without a type file: real, never probed.
    sys.Link("devices/platform/fe201000.serial/driver", "../../../bus/platform/drivers/uart-pl011");
    sys.Tty("platform/fe201000.serial/tty/ttyAMA0", "../../../fe201000.serial");

    // Virtual ttys: no device link.
    for (const char* name : {"console", "ptmx", "tty", "tty0", "tty63"}) {
        sys.Tty(std::string("virtual/tty/") + name, std::nullopt);
    }
    // A class entry whose target vanished.
    sys.Link("class/tty/ttyUSB9", "../../devices/gone/tty/ttyUSB9");
}

struct ProbeRecorder {
    std::map<std::string, std::optional<int>> answers;
    std::vector<std::string> asked;

    discovery::UartTypeProbe Probe() {
        return [this](const std::string& path) -> std::optional<int> {
            asked.push_back(path);
            const auto it = answers.find(path);
            return it == answers.end() ? std::nullopt : it->second;
        };
    }
};

std::vector<std::string> DevicePaths(const std::vector<SSerInfo>& ports) {
    std::vector<std::string> paths;
    for (const SSerInfo& port : ports) {
        paths.push_back(port.devicePath);
    }
    return paths;
}

bool Lists(const std::vector<SSerInfo>& ports, const std::string& path) {
    const std::vector<std::string> paths = DevicePaths(ports);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST(SysfsDiscovery, ListsRealPortsUsbFirstInNaturalOrder) {
    FakeSysfs sys;
    BuildMachine(sys);
    ProbeRecorder probe;
    probe.answers = {{"/dev/ttyS2", 4}, {"/dev/ttyS3", 0}, {"/dev/ttyS4", std::nullopt}};

    std::vector<SSerInfo> ports;
    discovery::ListSysfsPorts(ports, sys.root.string(), "/dev", probe.Probe());

    EXPECT_EQ(
        DevicePaths(ports),
        (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10",
                                  "/dev/ttyAMA0", "/dev/ttyS0", "/dev/ttyS2"}));
    // Only 8250 slots without a sysfs type are opened to ask.
    std::sort(probe.asked.begin(), probe.asked.end());
    EXPECT_EQ(probe.asked, (std::vector<std::string>{"/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4"}));
}

TEST(SysfsDiscovery, NamesPortsFromUsbStringsOrAsPlainSerialPorts) {
    FakeSysfs sys;
    BuildMachine(sys);
    ProbeRecorder probe;
    probe.answers = {{"/dev/ttyS2", 4}};

    std::vector<SSerInfo> ports;
    discovery::ListSysfsPorts(ports, sys.root.string(), "/dev", probe.Probe());

    struct Expected {
        const char* devicePath;
        const char* friendlyName;
        const char* description;
        bool isUsb;
    };
    const Expected expected[] = {
        {"/dev/ttyACM0", "Pico (/dev/ttyACM0)", "Pico", true},
        {"/dev/ttyUSB0", "FT232R USB UART (/dev/ttyUSB0)", "FT232R USB UART", true},
        {"/dev/ttyUSB2", "USB serial port 1a86:7523 (/dev/ttyUSB2)", "USB serial port 1a86:7523",
         true},
        {"/dev/ttyUSB10", "Silicon Labs USB serial port (/dev/ttyUSB10)",
         "Silicon Labs USB serial port", true},
        {"/dev/ttyAMA0", "Serial port (/dev/ttyAMA0)", "Serial port", false},
        {"/dev/ttyS0", "Serial port (/dev/ttyS0)", "Serial port", false},
        {"/dev/ttyS2", "Serial port (/dev/ttyS2)", "Serial port", false},
    };
    ASSERT_EQ(ports.size(), std::size(expected));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(expected[i].devicePath);
        EXPECT_EQ(ports[i].devicePath, expected[i].devicePath);
        EXPECT_EQ(ports[i].friendlyName, expected[i].friendlyName);
        EXPECT_EQ(ports[i].description, expected[i].description);
        EXPECT_EQ(ports[i].isUsb, expected[i].isUsb);
        EXPECT_EQ(ports[i].portName, "");  // the final pass fills it
    }

    // After the final pass the list shows the whole friendly name, and the port to open
    // comes back out of it.
    CompletePortList(ports, false);
    for (const SSerInfo& port : ports) {
        EXPECT_EQ(port.portName, port.friendlyName);
        EXPECT_STREQ(ExtractComName(port.portName.c_str()), port.devicePath.c_str());
    }
}

TEST(SysfsDiscovery, DevRootNamesTheDevicePaths) {
    FakeSysfs sys;
    sys.UsbDevice("usb1/1-1", "0403", "6001", "FT232R USB UART", "FTDI");
    sys.Tty("usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0");
    std::vector<SSerInfo> ports;
    discovery::ListSysfsPorts(ports, sys.root.string(), "/tmp/devs", ProbeRecorder().Probe());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].devicePath, "/tmp/devs/ttyUSB0");
    EXPECT_EQ(ports[0].friendlyName, "FT232R USB UART (/tmp/devs/ttyUSB0)");
}

TEST(SysfsDiscovery, AppendsAfterWhatTheListHolds) {
    FakeSysfs sys;
    sys.Tty("virtual/tty/tty0", std::nullopt);
    std::vector<SSerInfo> ports(1);
    ports[0].devicePath = "/dev/earlier";
    discovery::ListSysfsPorts(ports, sys.root.string(), "/dev", ProbeRecorder().Probe());
    EXPECT_EQ(DevicePaths(ports), std::vector<std::string>{"/dev/earlier"});
}

TEST(SysfsDiscovery, MissingTtyClassMeansNoPorts) {
    FakeSysfs sys;
    fs::remove_all(sys.root / "class");
    std::vector<SSerInfo> ports;
    EXPECT_NO_THROW(
        discovery::ListSysfsPorts(ports, sys.root.string(), "/dev", ProbeRecorder().Probe()));
    EXPECT_TRUE(ports.empty());
}

TEST(SysfsDiscovery, UnreadableTtyClassThrowsText) {
    FakeSysfs sys;
    fs::remove_all(sys.root / "class" / "tty");
    sys.File("class/tty", "not a directory");
    std::vector<SSerInfo> ports;
    try {
        discovery::ListSysfsPorts(ports, sys.root.string(), "/dev", ProbeRecorder().Probe());
        FAIL() << "no exception";
    } catch (const std::string& message) {
        // ENOTDIR is 20, written in hexadecimal.
        EXPECT_EQ(message,
                  "Could not read " + (sys.root / "class" / "tty").string() + ". (err=14)");
    }
}

// A pseudo-terminal pair, closed at the end.
struct Pty {
    Pty() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        path = name;
    }
    ~Pty() {
        ::close(slave);
        ::close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master = -1;
    int slave = -1;
    std::string path;
};

// Sets the extra-ports variable for one test and restores it afterwards.
class ExtraPortsVariable {
public:
    explicit ExtraPortsVariable(const std::string& value) {
        if (const char* old = std::getenv(kExtraPortsVariable)) {
            saved = old;
        }
        ::setenv(kExtraPortsVariable, value.c_str(), 1);
    }
    ~ExtraPortsVariable() {
        if (saved) {
            ::setenv(kExtraPortsVariable, saved->c_str(), 1);
        } else {
            ::unsetenv(kExtraPortsVariable);
        }
    }
    ExtraPortsVariable(const ExtraPortsVariable&) = delete;
    ExtraPortsVariable& operator=(const ExtraPortsVariable&) = delete;

private:
    std::optional<std::string> saved;
};

TEST(DiscoverSerialPorts, ExtraPortsComeLastAndCompleted) {
    Pty free;
    const ExtraPortsVariable variable(free.path + "::/dev/vandrel-no-such-port");

    std::vector<SSerInfo> ports(3);  // emptied first
    DiscoverSerialPorts(ports, false);

    ASSERT_GE(ports.size(), 2u);
    const SSerInfo& pty = ports[ports.size() - 2];
    const SSerInfo& missing = ports.back();
    EXPECT_EQ(pty.devicePath, free.path);
    EXPECT_EQ(pty.portName, "Extra port (" + free.path + ")");
    EXPECT_EQ(pty.description, "Extra port");
    EXPECT_EQ(missing.devicePath, "/dev/vandrel-no-such-port");
    for (const SSerInfo& port : ports) {
        EXPECT_FALSE(port.portName.empty()) << port.devicePath;
        EXPECT_FALSE(port.devicePath.empty());
    }
    // This machine's own virtual ttys are never offered.
    for (const char* path : {"/dev/console", "/dev/ptmx", "/dev/tty", "/dev/tty0", "/dev/tty1"}) {
        EXPECT_FALSE(Lists(ports, path)) << path;
    }
}

TEST(DiscoverSerialPorts, SkipBusyPortsDropsHeldAndMissingPorts) {
    Pty free;
    Pty held;
    // The serial port holds its device with this very lock.
    ASSERT_EQ(::flock(held.slave, LOCK_EX | LOCK_NB), 0);
    const ExtraPortsVariable variable(free.path + ":" + held.path + ":/dev/vandrel-no-such-port");

    std::vector<SSerInfo> all;
    DiscoverSerialPorts(all, false);
    EXPECT_TRUE(Lists(all, free.path));
    EXPECT_TRUE(Lists(all, held.path));
    EXPECT_TRUE(Lists(all, "/dev/vandrel-no-such-port"));

    std::vector<SSerInfo> available;
    DiscoverSerialPorts(available, true);
    EXPECT_TRUE(Lists(available, free.path));
    EXPECT_FALSE(Lists(available, held.path));
    EXPECT_FALSE(Lists(available, "/dev/vandrel-no-such-port"));

    // The busy test let go of the free port: the serial port can still take it.
    const int fd = ::open(free.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST(DiscoverSerialPorts, BusyTestRemovesConsecutiveEntries) {
    Pty free;
    std::vector<SSerInfo> ports(4);
    ports[0].devicePath = "/dev/vandrel-missing-1";
    ports[1].devicePath = "/dev/vandrel-missing-2";
    ports[2].devicePath = free.path;
    ports[2].portName = "first free";
    ports[3].devicePath = "/dev/vandrel-missing-3";
    CompletePortList(ports, true);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].portName, "first free");
}

}  // namespace

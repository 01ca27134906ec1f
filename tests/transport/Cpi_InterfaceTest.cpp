/*
 * Checks the base serial interface: a plain instance answers each call tried here with a neutral
 * value and changes nothing, line settings and the XON/XOFF switch are stored as given, and Open
 * and Close reach the OpenDevice and CloseDevice a device overrides.
 */
#include "Cpi_Interface.h"

#include <gtest/gtest.h>

namespace {

TEST(CpiInterface, DefaultsAreNeutral) {
    Cpi_Interface device;
    EXPECT_FALSE(device.Open());
    EXPECT_FALSE(device.Close());
    EXPECT_FALSE(device.OpenDevice());
    EXPECT_FALSE(device.CloseDevice());
    char buffer[4] = {};
    EXPECT_EQ(device.Read(buffer, 4), 0);
    int count = 7;
    EXPECT_EQ(device.ReadTerninated(&count, "\r", 1), nullptr);
    EXPECT_EQ(device.Reserved(5), 0);
    EXPECT_TRUE(device.SendBreak(0));
    EXPECT_FALSE(device.Cancel());
    EXPECT_EQ(device.Write("AB", 2), 0);
    EXPECT_TRUE(device.SetBaudRate(19200, 0));
    EXPECT_EQ(device.baudRate, 0) << "the base class changes no speed";
    EXPECT_TRUE(device.WaitFor("A", 1));
    device.WaitForTimeOut();
}

TEST(CpiInterface, SettingsAreStored) {
    Cpi_Interface device;
    EXPECT_EQ(device.parity, 0);
    EXPECT_EQ(device.dataBits, 8);
    EXPECT_EQ(device.stopBits, 1);
    EXPECT_FALSE(device.hardwareHandshake);
    EXPECT_EQ(device.xonXoff, 0);

    // The order is speed, parity, data bits, stop bits, handshake; each value is stored as passed,
    // stop-bit value 5 included.
    device.SetLineSettings(57600, 2, 7, 5, true);
    EXPECT_EQ(device.baudRate, 57600);
    EXPECT_EQ(device.parity, 2);
    EXPECT_EQ(device.dataBits, 7);
    EXPECT_EQ(device.stopBits, 5);
    EXPECT_TRUE(device.hardwareHandshake);

    // Kept as an int: true reads back as 1, false as 0.
    device.SetXonXoff(true);
    EXPECT_EQ(device.xonXoff, 1);
    device.SetXonXoff(false);
    EXPECT_EQ(device.xonXoff, 0);
}

// Owners call Open and Close; a device overrides OpenDevice and CloseDevice.
class CountingDevice : public Cpi_Interface {
public:
    bool OpenDevice() override {
        ++opens;
        return true;
    }
    bool CloseDevice() override {
        ++closes;
        return true;
    }
    int opens = 0;
    int closes = 0;
};

TEST(CpiInterface, OpenAndCloseGoThroughTheDevice) {
    CountingDevice device;
    // Calling through a base reference shows that Open and Close dispatch to the overrides, once
    // each.
    Cpi_Interface& base = device;
    EXPECT_TRUE(base.Open());
    EXPECT_TRUE(base.Close());
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
}

}  // namespace

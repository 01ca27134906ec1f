// A signal that lands on a system call of the serial port: the call is made again, and
// the operation neither fails nor loses or repeats a byte. The test binary is linked
// with --wrap for read, write and tcdrain, so that the next calls can be made to fail
// with EINTR as an interrupted call would.
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Cpi_SerialPort.h"
#include "PtyPair.h"

extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_tcdrain(int fd);
}

namespace {

// How many of the next calls fail with EINTR, per call.
std::atomic<int> interruptedReads{0};
std::atomic<int> interruptedWrites{0};
std::atomic<int> interruptedDrains{0};

bool Interrupt(std::atomic<int>& left) {
    int now = left.load();
    while (now > 0) {
        if (left.compare_exchange_weak(now, now - 1)) {
            errno = EINTR;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {
ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    return Interrupt(interruptedReads) ? -1 : __real_read(fd, buffer, count);
}
ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    return Interrupt(interruptedWrites) ? -1 : __real_write(fd, buffer, count);
}
int __wrap_tcdrain(int fd) {
    return Interrupt(interruptedDrains) ? -1 : __real_tcdrain(fd);
}
}

namespace {

TEST(SerialPortInterrupted, CallsAreMadeAgain) {
    const struct {
        const char* name;
        std::atomic<int>* counter;
    } cases[] = {
        {"read", &interruptedReads},
        {"write", &interruptedWrites},
        {"drain", &interruptedDrains},
    };
    for (const auto& c : cases) {
        PtyPair line;
        Cpi_SerialPort port;
        std::snprintf(port.deviceName, sizeof port.deviceName, "%s", line.SlavePath().c_str());
        port.SetLineSettings(9600, 0, 8, 1, false);
        ASSERT_TRUE(port.Open()) << c.name;

        // The bytes are there before the read looks: an interrupted look must not
        // report an empty line.
        ASSERT_TRUE(line.WriteMaster("OK")) << c.name;
        *c.counter = 3;
        char answer[8] = {};
        EXPECT_EQ(port.Read(answer, sizeof answer), 2) << c.name;
        EXPECT_EQ(std::string(answer, 2), "OK") << c.name;
        EXPECT_EQ(port.Write("HELLO", 5), 5) << c.name;
        EXPECT_EQ(port.lastError, 0) << c.name;
        EXPECT_EQ(*c.counter, 0) << c.name << ": the interruptions did not happen";
        *c.counter = 0;
        // Each byte once.
        EXPECT_EQ(line.ReadMaster(6, 300), "HELLO") << c.name;
    }
}

}  // namespace

// A signal that lands on a system call of the serial port: the call is made again, and
// the operation neither fails nor loses or repeats a byte; once a stop is requested, a
// write that waits for the line gives up instead. The test binary is linked with --wrap
// for read, write, poll and tcdrain, so that the next calls can be made to fail with
// EINTR as an interrupted call would, and a drain can be held.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Cpi_SerialPort.h"
#include "PtyPair.h"
#include "SerialPlatform.h"

extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_tcdrain(int fd);
int __real_poll(pollfd* fds, nfds_t count, int timeoutMs);
}

namespace {

// How many of the next calls fail with EINTR, per call.
std::atomic<int> interruptedReads{0};
std::atomic<int> interruptedWrites{0};
std::atomic<int> interruptedDrains{0};

// The stop request that vandrel-flash's signal handler sets.
volatile std::sig_atomic_t stopRequested = 0;
// When set, the next wait for room (poll for POLLOUT) or the next drain sets the stop
// request and fails with EINTR, as a Ctrl-C landing on it would.
std::atomic<bool> stopOnNextWait{false};
std::atomic<bool> stopOnNextDrain{false};
// Waits for room on the line, counted.
std::atomic<int> roomWaits{0};
// How many of the next waits for room are interrupted after a short pause, each, without
// a stop request: a busy process taking other signals.
std::atomic<int> pausedInterruptions{0};

// A drain held until the test releases it, and the order of the calls: the number of
// the last write, and of the write before which the drain began.
std::mutex drainMutex;
std::condition_variable drainChanged;
bool holdDrain = false;
bool drainEntered = false;
std::atomic<int> writeCalls{0};
std::atomic<int> writesBeforeDrain{-1};

bool StopNow(std::atomic<bool>& armed) {
    if (armed.exchange(false)) {
        stopRequested = 1;
        errno = EINTR;
        return true;
    }
    return false;
}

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
    ++writeCalls;
    return Interrupt(interruptedWrites) ? -1 : __real_write(fd, buffer, count);
}
int __wrap_tcdrain(int fd) {
    {
        std::unique_lock<std::mutex> lock(drainMutex);
        writesBeforeDrain = writeCalls.load();
        drainEntered = true;
        drainChanged.notify_all();
        drainChanged.wait(lock, [] { return !holdDrain; });
    }
    if (StopNow(stopOnNextDrain)) {
        return -1;
    }
    return Interrupt(interruptedDrains) ? -1 : __real_tcdrain(fd);
}
int __wrap_poll(pollfd* fds, nfds_t count, int timeoutMs) {
    if (count != 1 || (fds[0].events & POLLOUT) == 0) {
        return __real_poll(fds, count, timeoutMs);
    }
    ++roomWaits;
    if (StopNow(stopOnNextWait)) {
        return -1;
    }
    if (Interrupt(pausedInterruptions)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 100)));
        errno = EINTR;
        return -1;
    }
    return __real_poll(fds, count, timeoutMs);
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

void OpenOn(Cpi_SerialPort& port, const PtyPair& line) {
    std::snprintf(port.deviceName, sizeof port.deviceName, "%s", line.SlavePath().c_str());
    port.SetLineSettings(9600, 0, 8, 1, false);
    ASSERT_TRUE(port.Open());
}

// Far more than the line holds while its far end does not read.
const std::string kLongBlock(200000, 'B');

// A write returns only once its bytes are on the wire: the drain is held, and the write
// must still be waiting; the drain came after the last write.
TEST(SerialPortInterrupted, WriteReturnsOnlyAfterTheDrain) {
    PtyPair line;
    Cpi_SerialPort port;
    OpenOn(port, line);
    {
        std::lock_guard<std::mutex> lock(drainMutex);
        holdDrain = true;
        drainEntered = false;
    }
    std::atomic<bool> returned{false};
    int sent = -1;
    std::thread writer([&] {
        sent = port.Write("HELLO", 5);
        returned = true;
    });
    bool entered = false;
    {
        std::unique_lock<std::mutex> lock(drainMutex);
        entered =
            drainChanged.wait_for(lock, std::chrono::seconds(10), [] { return drainEntered; });
    }
    EXPECT_TRUE(entered) << "no drain";
    // Time for a write that does not wait for the drain to come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned) << "the write returned before its bytes were sent";
    EXPECT_EQ(writesBeforeDrain, writeCalls) << "a write after the drain";
    {
        std::lock_guard<std::mutex> lock(drainMutex);
        holdDrain = false;
        drainChanged.notify_all();
    }
    writer.join();
    EXPECT_EQ(sent, 5);
    EXPECT_EQ(line.ReadMaster(6, 300), "HELLO");
}

// Ctrl-C while the line holds a write (its far end does not read) or its drain: that
// attempt fails at once and is the last; the update then stops through its cancel path.
TEST(SerialPortInterrupted, StopRequestEndsAWriteThatWaits) {
    const struct {
        const char* name;
        std::string block;
        bool stopBefore;
        std::atomic<bool>* trigger;
        int roomWaits;
    } cases[] = {
        {"waiting for room", kLongBlock, false, &stopOnNextWait, 1},
        // The signal came before the wait, which it would not end.
        {"requested before the wait", kLongBlock, true, nullptr, 0},
        {"draining", "HELLO", false, &stopOnNextDrain, 0},
    };
    SetSerialInterruptFlag(&stopRequested);
    for (const auto& c : cases) {
        PtyPair line;
        Cpi_SerialPort port;
        OpenOn(port, line);
        roomWaits = 0;
        stopRequested = c.stopBefore ? 1 : 0;
        if (c.trigger != nullptr) {
            *c.trigger = true;
        }
        const int sent = port.Write(c.block.data(), static_cast<int>(c.block.size()));
        EXPECT_EQ(port.lastError, -513) << c.name;
        EXPECT_EQ(roomWaits, c.roomWaits) << c.name;
        if (c.block.size() > 5) {
            EXPECT_GT(sent, 0) << c.name;
            EXPECT_LT(sent, static_cast<int>(c.block.size())) << c.name;
        } else {
            EXPECT_EQ(sent, 5) << c.name;
        }
        EXPECT_FALSE(stopOnNextWait) << c.name;
        EXPECT_FALSE(stopOnNextDrain) << c.name;
        stopOnNextWait = false;
        stopOnNextDrain = false;
    }
    stopRequested = 0;
    SetSerialInterruptFlag(nullptr);
}

// Signals that keep landing on a stalled write without a stop request do not start its
// stall limit over: the write still ends after about five seconds, long before the
// interruptions run out.
TEST(SerialPortInterrupted, InterruptionsDoNotExtendTheStallLimit) {
    PtyPair line;
    const SerialOpenResult opened = OpenSerialPlatformPort(line.SlavePath().c_str());
    ASSERT_NE(opened.port, nullptr);
    pausedInterruptions = 1000;
    const SerialTransfer transfer =
        opened.port->Write(kLongBlock.data(), static_cast<int>(kLongBlock.size()));
    const int left = pausedInterruptions.exchange(0);
    EXPECT_EQ(transfer.status, SerialTransferStatus::Failed);
    EXPECT_EQ(transfer.systemError, ETIMEDOUT);
    EXPECT_GT(left, 0) << "every interruption restarted the wait";
}

}  // namespace

// A signal that lands on a system call of the serial port: the call is made again, and
// the operation neither fails nor loses or repeats a byte; once a stop is requested, a
// write that waits for the line gives up instead. The test binary is linked with --wrap
// for read, write, ppoll and tcdrain, so that the next calls can be made to fail with
// EINTR as an interrupted call would, and a drain can be held.
#include <poll.h>
#include <pthread.h>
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

#include "Clock.h"
#include "Cpi_SerialPort.h"
#include "PtyPair.h"
#include "SerialPlatform.h"
#include "kv_exception.h"

extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_tcdrain(int fd);
int __real_ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);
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
// When set, the stop request and its signal come just before the next wait for room
// begins, after the write last looked at the flag: the wait must still end at once.
std::atomic<bool> stopJustBeforeWait{false};
// What the system's wait answered the last time: -1 with EINTR when a signal ended it.
std::atomic<int> lastWaitResult{0};
std::atomic<int> lastWaitError{0};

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
int __wrap_ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    if (count != 1 || (fds[0].events & POLLOUT) == 0) {
        return __real_ppoll(fds, count, timeout, mask);
    }
    ++roomWaits;
    if (StopNow(stopOnNextWait)) {
        return -1;
    }
    if (Interrupt(pausedInterruptions)) {
        const long timeoutMs = timeout->tv_sec * 1000 + timeout->tv_nsec / 1000000;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 100L)));
        errno = EINTR;
        return -1;
    }
    if (stopJustBeforeWait.exchange(false)) {
        stopRequested = 1;
        pthread_kill(pthread_self(), SIGUSR1);
    }
    const int result = __real_ppoll(fds, count, timeout, mask);
    lastWaitResult = result;
    lastWaitError = result < 0 ? errno : 0;
    return result;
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

// Ctrl-C while the line holds a write (its far end does not read): that attempt fails at
// once, is the last, and the write throws; the update then stops through its own path.
// Ctrl-C while every byte is with the driver only ends the wait for the drain.
TEST(SerialPortInterrupted, StopRequestEndsAWriteThatWaits) {
    const struct {
        const char* name;
        std::string block;
        bool stopBefore;
        std::atomic<bool>* trigger;
        int roomWaits;
        bool completes;
    } cases[] = {
        {"waiting for room", kLongBlock, false, &stopOnNextWait, 1, false},
        // The signal came before the wait, which it would not end.
        {"requested before the wait", kLongBlock, true, nullptr, 0, false},
        {"draining", "HELLO", false, &stopOnNextDrain, 0, true},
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
        if (c.completes) {
            EXPECT_EQ(port.Write(c.block.data(), static_cast<int>(c.block.size())), 5) << c.name;
            EXPECT_EQ(port.lastError, 0) << c.name;
            EXPECT_EQ(line.ReadMaster(6, 300), "HELLO") << c.name;
        } else {
            try {
                port.Write(c.block.data(), static_cast<int>(c.block.size()));
                ADD_FAILURE() << c.name << ": the write did not throw";
            } catch (const kv_exception& error) {
                EXPECT_EQ(error.errorCode, -2027) << c.name;
                EXPECT_EQ(std::string(error.message).rfind("Writing to serial port stopped; ", 0),
                          0U)
                    << error.message;
            }
            EXPECT_EQ(port.lastError, -513) << c.name;
        }
        EXPECT_EQ(roomWaits, c.roomWaits) << c.name;
        EXPECT_FALSE(stopOnNextWait) << c.name;
        EXPECT_FALSE(stopOnNextDrain) << c.name;
        stopOnNextWait = false;
        stopOnNextDrain = false;
    }
    stopRequested = 0;
    SetSerialInterruptFlag(nullptr);
}

void IgnoreSignal(int) {}

// A Ctrl-C that lands after the write last looked at the stop flag, just before the wait
// for room begins: the signal still ends that wait (the system's wait answers EINTR), it
// does not run out its time.
TEST(SerialPortInterrupted, StopJustBeforeTheWaitIsNotLost) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    SetSerialInterruptFlag(&stopRequested);
    stopRequested = 0;
    PtyPair line;
    const SerialOpenResult opened = OpenSerialPlatformPort(line.SlavePath().c_str());
    ASSERT_NE(opened.port, nullptr);
    lastWaitResult = 0;
    lastWaitError = 0;
    stopJustBeforeWait = true;
    const SerialWriteWait wait{NowMs() + 60000, nullptr};
    const SerialTransfer transfer =
        opened.port->Write(kLongBlock.data(), static_cast<int>(kLongBlock.size()), wait);
    EXPECT_FALSE(stopJustBeforeWait);
    EXPECT_EQ(transfer.status, SerialTransferStatus::Failed);
    EXPECT_EQ(transfer.systemError, SerialInterruptedError());
    EXPECT_EQ(lastWaitResult, -1) << "the wait ran out instead of ending at the signal";
    EXPECT_EQ(lastWaitError, EINTR);
    stopRequested = 0;
    SetSerialInterruptFlag(nullptr);
    sigaction(SIGUSR1, &previous, nullptr);
}

// Signals that keep landing on a stalled write without a stop request do not move its
// deadline: the write ends at the deadline, long before the interruptions run out.
TEST(SerialPortInterrupted, InterruptionsDoNotExtendTheDeadline) {
    PtyPair line;
    const SerialOpenResult opened = OpenSerialPlatformPort(line.SlavePath().c_str());
    ASSERT_NE(opened.port, nullptr);
    pausedInterruptions = 1000;
    const SerialWriteWait wait{NowMs() + 500, nullptr};
    const SerialTransfer transfer =
        opened.port->Write(kLongBlock.data(), static_cast<int>(kLongBlock.size()), wait);
    const int left = pausedInterruptions.exchange(0);
    EXPECT_EQ(transfer.status, SerialTransferStatus::Failed);
    EXPECT_EQ(transfer.systemError, ETIMEDOUT);
    EXPECT_GT(left, 0) << "every interruption restarted the wait";
}

}  // namespace

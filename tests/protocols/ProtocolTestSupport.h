#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Clock.h"
#include "TestFirmware.h"
#include "TraceCapture.h"
#include "TraceLog.h"

// Pauses shortened by `divisor` and wall-clock seconds running `speedup` times faster
// than real time, so the idle time-out arithmetic of many seconds runs in a fraction of
// a second. Installed for the lifetime of the object.
class FastClock : public Clock {
public:
    FastClock(int pauseDivisor, int secondsSpeedup)
        : divisor(pauseDivisor),
          speedup(secondsSpeedup),
          start(std::chrono::steady_clock::now()),
          previous(InstallClock(this)) {}
    ~FastClock() override { InstallClock(previous); }
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;

    std::int64_t NowSeconds() override {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        return kEpoch + elapsed.count() * speedup / 1000;
    }
    void SleepMs(int milliseconds) override {
        std::this_thread::sleep_for(
            std::chrono::milliseconds((milliseconds + divisor - 1) / divisor));
    }

private:
    static constexpr std::int64_t kEpoch = 1700000000;
    int divisor;
    int speedup;
    std::chrono::steady_clock::time_point start;
    Clock* previous;
};

// The M32C/87 protocol reads each answer exactly once after its pause, and a pseudo-
// terminal in a virtual machine now and then holds bytes back for tens of milliseconds.
// This clock shortens every pause by `divisor` and then waits (at most a second) until the
// line has settled: every byte the port wrote has reached the instrument and every answer
// has reached the port. So the tests check the protocol, not the kernel's latency.
class SettlingClock : public Clock {
public:
    SettlingClock(int pauseDivisor, std::function<bool()> lineSettled)
        : divisor(pauseDivisor), settled(std::move(lineSettled)), previous(InstallClock(this)) {}
    ~SettlingClock() override { InstallClock(previous); }
    SettlingClock(const SettlingClock&) = delete;
    SettlingClock& operator=(const SettlingClock&) = delete;

    std::int64_t NowSeconds() override { return previous->NowSeconds(); }
    void SleepMs(int milliseconds) override {
        previous->SleepMs((milliseconds + divisor - 1) / divisor);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!settled() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

private:
    int divisor;
    std::function<bool()> settled;
    Clock* previous;
};

// A protocol object that counts the bytes it writes and reads, for SettlingClock.
template <typename Protocol>
class Counted : public Protocol {
public:
    int Write(const char* data, int count) override {
        const int sent = Protocol::Write(data, count);
        written += static_cast<std::size_t>(std::max(sent, 0));
        return sent;
    }
    int Read(char* buffer, int count) override {
        const int got = Protocol::Read(buffer, count);
        consumed += static_cast<std::size_t>(std::max(got, 0));
        return got;
    }
    std::size_t written = 0;
    std::size_t consumed = 0;
};

// A second descriptor on the port's pseudo-terminal that only looks at its input queue.
class InputQueueProbe {
public:
    explicit InputQueueProbe(const std::string& path)
        : fd(open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK)) {}
    ~InputQueueProbe() {
        if (fd >= 0) {
            close(fd);
        }
    }
    InputQueueProbe(const InputQueueProbe&) = delete;
    InputQueueProbe& operator=(const InputQueueProbe&) = delete;

    std::size_t Queued() const {
        int queued = 0;
        return fd >= 0 && ioctl(fd, FIONREAD, &queued) == 0 ? static_cast<std::size_t>(queued) : 0;
    }

private:
    int fd;
};

// True when the port and the simulated instrument have nothing in flight between them.
template <typename Sim, typename Port>
bool LineSettled(const Sim* sim, const Port* port, const InputQueueProbe* probe) {
    if (sim == nullptr || port == nullptr || probe == nullptr || sim->HungUp()) {
        return true;
    }
    return sim->ReceivedCount() + sim->GarbageBytes() >= port->written && !sim->OutputPending() &&
           port->consumed + probe->Queued() >= sim->BytesSent();
}

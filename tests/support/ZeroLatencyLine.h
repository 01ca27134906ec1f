#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "SerialPlatform.h"
#include "SimInstrument.h"

// Makes the pseudo-terminal between the updater and a simulated instrument behave like a
// wire without latency. The M32C/87 protocol reads each answer exactly once after its
// pause, as the real boot loader allows; but a pseudo-terminal in a virtual machine now
// and then holds bytes back for tens of milliseconds, and a test would then see an
// instrument that did not answer. While installed, every port opened on a simulator's
// line
// - returns from a write only once the instrument has taken every byte (and so has sent
//   what it answers at once), and
// - on a read that finds nothing, waits for bytes the instrument has sent but the line
//   has not yet delivered.
// Delays the instrument makes on purpose (busy times, split answers) stay as they are.
class ZeroLatencyLine {
public:
    ZeroLatencyLine()
        : previous(InstallSerialPortOpener([this](const char* name) { return Open(name); })) {}
    ~ZeroLatencyLine() { InstallSerialPortOpener(previous); }
    ZeroLatencyLine(const ZeroLatencyLine&) = delete;
    ZeroLatencyLine& operator=(const ZeroLatencyLine&) = delete;

private:
    // Longer than any delivery delay seen, far shorter than a protocol time-out.
    static constexpr std::chrono::milliseconds kDeliveryLimit{1000};

    // What the updater has moved over one line, across all its opens.
    struct Counts {
        std::size_t written = 0;
        std::size_t read = 0;
    };

    class Port : public SerialPlatformPort {
    public:
        Port(std::unique_ptr<SerialPlatformPort> realPort, std::string linePath, Counts& lineCounts)
            : real(std::move(realPort)), path(std::move(linePath)), counts(lineCounts) {
            // What an earlier open left on the line is gone with it.
            if (const SimInstrument* sim = SimInstrument::OnLine(path)) {
                counts.read = sim->BytesSent();
                counts.written = sim->BytesTaken();
            }
        }

        int ReadConfiguration() override { return real->ReadConfiguration(); }
        int ApplyConfiguration(const SerialLineSettings& settings) override {
            return real->ApplyConfiguration(settings);
        }
        int CreateIoEvent() override { return real->CreateIoEvent(); }
        int SetTimeouts() override { return real->SetTimeouts(); }
        int SetEventMask() override { return real->SetEventMask(); }
        int SetQueueSizes() override { return real->SetQueueSizes(); }
        int ApplySpeed(int baudRate) override { return real->ApplySpeed(baudRate); }
        int SetBreak() override { return real->SetBreak(); }
        int ClearBreak() override { return real->ClearBreak(); }
        bool Cancel() override { return real->Cancel(); }

        SerialTransfer Write(const char* data, int count, const SerialWriteWait& wait) override {
            const SerialTransfer result = real->Write(data, count, wait);
            if (result.bytes > 0) {
                counts.written += static_cast<std::size_t>(result.bytes);
            }
            WaitUntil([&](const SimInstrument& sim) { return sim.BytesTaken() >= counts.written; });
            return result;
        }

        SerialTransfer Read(char* buffer, int count) override {
            SerialTransfer result = real->Read(buffer, count);
            const auto start = std::chrono::steady_clock::now();
            while (result.status == SerialTransferStatus::Completed && result.bytes == 0 &&
                   count > 0 && InFlight() &&
                   std::chrono::steady_clock::now() - start < kDeliveryLimit) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                result = real->Read(buffer, count);
            }
            if (result.status == SerialTransferStatus::Completed && result.bytes == 0 &&
                InFlight()) {
                // Never delivered (the line dropped them): do not wait for them again.
                if (const SimInstrument* sim = SimInstrument::OnLine(path)) {
                    counts.read = sim->BytesSent();
                }
            }
            if (result.bytes > 0) {
                counts.read += static_cast<std::size_t>(result.bytes);
            }
            return result;
        }

    private:
        bool InFlight() const {
            const SimInstrument* sim = SimInstrument::OnLine(path);
            return sim != nullptr && !sim->HungUp() && sim->BytesSent() > counts.read;
        }

        template <typename Done>
        void WaitUntil(Done done) const {
            const auto start = std::chrono::steady_clock::now();
            for (;;) {
                const SimInstrument* sim = SimInstrument::OnLine(path);
                if (sim == nullptr || sim->HungUp() || done(*sim) ||
                    std::chrono::steady_clock::now() - start >= kDeliveryLimit) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }

        std::unique_ptr<SerialPlatformPort> real;
        std::string path;
        Counts& counts;
    };

    SerialOpenResult Open(const char* name) {
        SerialOpenResult result = OpenSerialPlatformPort(name);
        if (result.port && SimInstrument::OnLine(name) != nullptr) {
            std::lock_guard<std::mutex> lock(mutex);
            result.port = std::make_unique<Port>(std::move(result.port), name, counts[name]);
        }
        return result;
    }

    std::mutex mutex;
    std::map<std::string, Counts> counts;
    SerialPortOpener previous;
};

#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "SerialPlatform.h"
#include "TraceCapture.h"

// A scripted platform port behind Cpi_SerialPort, to drive the shared logic through
// the failures a real line rarely shows. The state outlives the port, so a test can see
// what was asked of it after Cpi_SerialPort released it.
struct FakePortState {
    // One read each; silence moves the fake clock on by one second first.
    struct ReadStep {
        enum Kind { Byte, Silence, Pending, Failure } kind;
        char byte = 0;
        int error = 0;
    };

    // Open steps: 0 succeeds, else the error of that step.
    int openError = 0;
    SerialOpenFailure openFailure = SerialOpenFailure::None;
    int readConfigurationError = 0;
    int applyConfigurationError = 0;
    int createEventError = 0;
    int setTimeoutsError = 0;
    int setEventMaskError = 0;
    int setQueueSizesError = 0;
    int applySpeedError = 0;
    int setBreakError = 0;
    int clearBreakError = 0;
    bool cancelAccepted = true;

    std::deque<ReadStep> reads;
    std::deque<SerialTransfer> writes;  // empty: every write completes in full
    // Rounds of waiting that each write sits through before it answers, each one calling
    // the wait's betweenSlices.
    int slicesPerWrite = 0;
    FakeClock* clock = nullptr;

    // What the port was asked.
    std::vector<SerialLineSettings> applied;
    std::vector<int> speeds;
    std::vector<std::string> written;
    std::vector<std::int64_t> deadlines;  // each write's deadline on the clock's NowMs
    int readCalls = 0;
    int cancels = 0;
    int breaksSet = 0;
    int breaksCleared = 0;
    bool released = false;

    void QueueBytes(const std::string& bytes) {
        for (char byte : bytes) {
            reads.push_back({ReadStep::Byte, byte, 0});
        }
    }
    void QueueSilence(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            reads.push_back({ReadStep::Silence, 0, 0});
        }
    }
};

class FakeSerialPort : public SerialPlatformPort {
public:
    explicit FakeSerialPort(std::shared_ptr<FakePortState> portState)
        : state(std::move(portState)) {}
    ~FakeSerialPort() override { state->released = true; }

    int ReadConfiguration() override { return state->readConfigurationError; }
    int ApplyConfiguration(const SerialLineSettings& settings) override {
        state->applied.push_back(settings);
        return state->applyConfigurationError;
    }
    int CreateIoEvent() override { return state->createEventError; }
    int SetTimeouts() override { return state->setTimeoutsError; }
    int SetEventMask() override { return state->setEventMaskError; }
    int SetQueueSizes() override { return state->setQueueSizesError; }
    int ApplySpeed(int baudRate) override {
        state->speeds.push_back(baudRate);
        return state->applySpeedError;
    }

    SerialTransfer Read(char* buffer, int count) override {
        ++state->readCalls;
        if (state->reads.empty() || count <= 0) {
            return Silent();
        }
        const FakePortState::ReadStep step = state->reads.front();
        state->reads.pop_front();
        switch (step.kind) {
            case FakePortState::ReadStep::Byte:
                buffer[0] = step.byte;
                return {SerialTransferStatus::Completed, 1, 0};
            case FakePortState::ReadStep::Silence:
                return Silent();
            case FakePortState::ReadStep::Pending:
                return {SerialTransferStatus::Pending, 0, 0};
            case FakePortState::ReadStep::Failure:
                break;
        }
        return {SerialTransferStatus::Failed, 0, step.error};
    }

    SerialTransfer Write(const char* data, int count, const SerialWriteWait& wait) override {
        state->written.emplace_back(data, static_cast<std::size_t>(count));
        state->deadlines.push_back(wait.deadlineMs);
        for (int i = 0; i < state->slicesPerWrite; ++i) {
            wait.betweenSlices();
        }
        if (state->writes.empty()) {
            return {SerialTransferStatus::Completed, count, 0};
        }
        const SerialTransfer result = state->writes.front();
        state->writes.pop_front();
        return result;
    }

    int SetBreak() override {
        ++state->breaksSet;
        return state->setBreakError;
    }
    int ClearBreak() override {
        ++state->breaksCleared;
        return state->clearBreakError;
    }
    bool Cancel() override {
        ++state->cancels;
        return state->cancelAccepted;
    }

private:
    SerialTransfer Silent() {
        if (state->clock != nullptr) {
            ++state->clock->now;
        }
        return {SerialTransferStatus::Completed, 0, 0};
    }

    std::shared_ptr<FakePortState> state;
};

// Installs an opener that hands out fake ports on `state` for the scope's lifetime.
class FakePortOpener {
public:
    explicit FakePortOpener(std::shared_ptr<FakePortState> portState)
        : previous(InstallSerialPortOpener([portState](const char*) {
              if (portState->openFailure != SerialOpenFailure::None) {
                  return SerialOpenResult{nullptr, portState->openFailure, portState->openError};
              }
              portState->released = false;
              return SerialOpenResult{std::make_unique<FakeSerialPort>(portState),
                                      SerialOpenFailure::None, 0};
          })) {}
    ~FakePortOpener() { InstallSerialPortOpener(std::move(previous)); }
    FakePortOpener(const FakePortOpener&) = delete;
    FakePortOpener& operator=(const FakePortOpener&) = delete;

private:
    SerialPortOpener previous;
};

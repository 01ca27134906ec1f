#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "QuietSerialPort.h"
#include "SerialPlatform.h"

// What the fuzz harnesses put behind the serial port: a clock that only moves when a
// pause is asked for or the line stays silent, and a port whose answers are the fuzz
// input. Nothing sleeps and no real port is opened.
namespace fuzz_line {

// Whole milliseconds since the run began; every pause is added at once.
class VirtualClock : public Clock {
public:
    VirtualClock() : previous(InstallClock(this)) {}
    ~VirtualClock() override { InstallClock(previous); }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    std::int64_t NowSeconds() override { return nowMs / 1000; }
    std::int64_t NowMs() override { return nowMs; }
    void SleepMs(int milliseconds) override {
        if (milliseconds > 0) {
            nowMs += milliseconds;
        }
    }

    std::int64_t nowMs = 0;

private:
    Clock* previous;
};

// The instrument's side of the line, as the fuzzer wrote it. Bytes are answered as they
// stand, as many per read as the caller asks for; an escape byte followed by a letter
// makes one line event instead:
//   kEscape kEscape  the byte kEscape itself
//   kEscape 's'      one silent read (the clock moves on by a second first)
//   kEscape 'p'      one read that is still pending
//   kEscape 'f'      one failed read
//   kEscape 'w'      the next write fails
//   kEscape 'h'      the next write sends only half of its bytes
//   kEscape '|'      ends the bytes of one read (a read asks for more than one answer)
// Other letters after the escape are dropped with it. Once the input is used up the line
// stays silent, a second per read, so every wait of the protocols comes to its end.
inline constexpr unsigned char kEscape = 0xFE;

struct LineEvent {
    bool written;  // a write of the updater, else bytes it read
    std::string bytes;
};

struct LineState {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    VirtualClock* clock = nullptr;
    bool failNextWrite = false;
    bool halveNextWrite = false;
    // Every write and every non-empty read, in order.
    std::vector<LineEvent> events;

    void Record(bool written, const char* bytes, int count) {
        events.push_back({written, std::string(bytes, static_cast<std::size_t>(count))});
    }
};

class ScriptedPort : public QuietSerialPort {
public:
    explicit ScriptedPort(std::shared_ptr<LineState> lineState) : state(std::move(lineState)) {}

    SerialTransfer Read(char* buffer, int count) override {
        LineState& line = *state;
        int copied = 0;
        while (copied < count && line.position < line.size) {
            const unsigned char byte = line.data[line.position];
            if (byte != kEscape) {
                buffer[copied++] = static_cast<char>(byte);
                ++line.position;
                continue;
            }
            if (line.position + 1 >= line.size) {
                ++line.position;
                break;
            }
            const unsigned char event = line.data[line.position + 1];
            if (event == kEscape) {
                buffer[copied++] = static_cast<char>(kEscape);
                line.position += 2;
                continue;
            }
            if (event == '|') {
                line.position += 2;
                if (copied > 0) {
                    break;
                }
                continue;
            }
            // An event stands alone: bytes before it make up this read.
            if (copied > 0) {
                break;
            }
            line.position += 2;
            switch (event) {
                case 's':
                    return Silent();
                case 'p':
                    return {SerialTransferStatus::Pending, 0, 0};
                case 'f':
                    return {SerialTransferStatus::Failed, 0, 5};
                case 'w':
                    line.failNextWrite = true;
                    break;
                case 'h':
                    line.halveNextWrite = true;
                    break;
                default:
                    break;
            }
        }
        if (copied == 0) {
            return Silent();
        }
        line.Record(false, buffer, copied);
        return {SerialTransferStatus::Completed, copied, 0};
    }

    SerialTransfer Write(const char* bytes, int count, const SerialWriteWait&) override {
        LineState& line = *state;
        line.Record(true, bytes, count);
        if (line.failNextWrite) {
            line.failNextWrite = false;
            return {SerialTransferStatus::Failed, 0, 5};
        }
        if (line.halveNextWrite) {
            line.halveNextWrite = false;
            return {SerialTransferStatus::Completed, count / 2, 0};
        }
        return {SerialTransferStatus::Completed, count, 0};
    }

private:
    SerialTransfer Silent() {
        if (state->clock != nullptr) {
            state->clock->nowMs += 1000;
        }
        return {SerialTransferStatus::Completed, 0, 0};
    }

    std::shared_ptr<LineState> state;
};

// Every port opened while it lives is the scripted line: all of them share one input,
// as an instrument found by a port search answers the run that follows on the same port.
// The opens answer at once, so they run on the caller's thread: no thread per input.
class ScriptedLine {
public:
    ScriptedLine(const std::uint8_t* data, std::size_t size)
        : state(std::make_shared<LineState>()),
          previous(InstallSerialPortOpener(
              [line = state](const char*) {
                  return SerialOpenResult{std::make_unique<ScriptedPort>(line),
                                          SerialOpenFailure::None, 0};
              },
              OpenerThread::Caller)) {
        state->data = data;
        state->size = size;
        state->clock = &clock;
    }
    ~ScriptedLine() { InstallSerialPortOpener(std::move(previous)); }
    ScriptedLine(const ScriptedLine&) = delete;
    ScriptedLine& operator=(const ScriptedLine&) = delete;

    const std::vector<LineEvent>& Events() const { return state->events; }
    std::size_t EventCount() const { return state->events.size(); }
    // What the instrument answered to the write at event `first`: the bytes read after it
    // (and after its repeats) up to the next write.
    std::string AnswerTo(std::size_t first) const {
        const std::vector<LineEvent>& events = state->events;
        std::size_t i = first;
        while (i < events.size() && events[i].written) {
            ++i;
        }
        std::string bytes;
        for (; i < events.size() && !events[i].written; ++i) {
            bytes += events[i].bytes;
        }
        return bytes;
    }

    VirtualClock clock;

private:
    std::shared_ptr<LineState> state;
    SerialPortOpener previous;
};

}  // namespace fuzz_line

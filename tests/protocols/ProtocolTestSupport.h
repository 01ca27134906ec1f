#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Clock.h"
#include "TraceLog.h"

// A trace file in the test's temporary directory, read back as lines without stamps.
class TraceFile {
public:
    TraceFile()
        : path(testing::TempDir() + "vandrel_protocol_trace_" + std::to_string(getpid()) + "_" +
               std::to_string(counter++) + ".txt"),
          log(std::make_unique<TraceLog>(path.c_str())) {}
    ~TraceFile() {
        log.reset();
        std::remove(path.c_str());
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    TraceLog* Log() { return log.get(); }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const std::string& raw : RawLines()) {
            lines.push_back(raw.size() >= kStamp ? raw.substr(kStamp) : raw);
        }
        return lines;
    }
    // The text lines the protocol wrote, in order, without the port's own lines and dumps.
    std::vector<std::string> ProtocolLines() const {
        std::vector<std::string> lines;
        for (const std::string& raw : RawLines()) {
            if (raw.compare(0, kStamp, std::string(kStamp, ' ')) == 0) {
                continue;  // the characters line of a dump
            }
            std::string text = raw.size() >= kStamp ? raw.substr(kStamp) : raw;
            if (text.rfind("Cpi_SerialPort::", 0) != 0 && !IsHexDump(text)) {
                lines.push_back(text);
            }
        }
        return lines;
    }
    std::size_t Count(const std::string& text) const {
        std::vector<std::string> lines = Lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
    }

private:
    static constexpr std::size_t kStamp = 16;
    static bool IsHexDump(const std::string& text) {
        if (text.size() % 3 != 0) {
            return false;
        }
        for (std::size_t i = 0; i < text.size(); i += 3) {
            if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 2] != ' ') {
                return false;
            }
        }
        return true;
    }
    std::vector<std::string> RawLines() const {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
        return lines;
    }

    static inline int counter = 0;
    std::string path;
    std::unique_ptr<TraceLog> log;
};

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

// One S-record line with its count and checksum: type '0', '2', '8' or '9'.
inline std::string SRecordLine(char type, std::uint32_t address,
                               const std::vector<std::uint8_t>& data) {
    int addressBytes = type == '2' || type == '8' ? 3 : 2;
    std::vector<std::uint8_t> fields;
    fields.push_back(static_cast<std::uint8_t>(addressBytes + data.size() + 1));
    for (int shift = (addressBytes - 1) * 8; shift >= 0; shift -= 8) {
        fields.push_back(static_cast<std::uint8_t>(address >> shift));
    }
    fields.insert(fields.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = std::string("S") + type;
    char hex[3];
    for (std::uint8_t field : fields) {
        sum += field;
        std::snprintf(hex, sizeof hex, "%02X", field);
        line += hex;
    }
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFFu);
    return line + hex;
}

#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Clock.h"
#include "TraceLog.h"

// A trace file in the test's temporary directory, read back as records without their
// 16-character stamps.
class TraceCapture {
public:
    TraceCapture()
        : path(testing::TempDir() + "vandrel_trace_" + std::to_string(getpid()) + "_" +
               std::to_string(counter++) + ".txt"),
          log(std::make_unique<TraceLog>(path.c_str())) {}
    ~TraceCapture() {
        log.reset();
        std::remove(path.c_str());
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    TraceLog* Log() { return log.get(); }
    const std::string& Path() const { return path; }

    // Read in text mode, so the CR LF line ends that Windows stores come back as "\n".
    std::string Contents() const {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Every line with its stamp (or the 16 blanks of a dump's second line) cut off.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Contents());
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line.size() >= 16 ? line.substr(16) : line);
        }
        return lines;
    }

    // Remembers where the trace stands, so a test can look at what one step wrote.
    void Mark() { mark = Lines().size(); }
    std::vector<std::string> LinesSinceMark() const {
        const std::vector<std::string> all = Lines();
        return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
    }

private:
    static inline int counter = 0;
    std::size_t mark = 0;
    std::string path;
    std::unique_ptr<TraceLog> log;
};

// A clock that stands still until a test moves it; pauses only add up.
class FakeClock : public Clock {
public:
    explicit FakeClock(std::int64_t start) : now(start), previous(InstallClock(this)) {}
    ~FakeClock() override { InstallClock(previous); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::int64_t NowSeconds() override { return now; }
    std::int64_t WallSeconds() override { return now; }
    std::int64_t NowMs() override { return now * 1000 + sleptMs; }
    void SleepMs(int milliseconds) override { sleptMs += milliseconds; }

    std::int64_t now;
    std::int64_t sleptMs = 0;

private:
    Clock* previous;
};

#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "TraceLog.h"
#include "TraceRecords.h"

// A trace file of the test's own, written through TraceLog and read back without stamps.
class TraceCapture {
public:
    TraceCapture()
        : path(scratch.File("trace.txt")), log(std::make_unique<TraceLog>(path.c_str())) {}
    ~TraceCapture() { log.reset(); }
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

    std::vector<std::string> Lines() const { return ReadTraceLines(path); }

    // The text lines a protocol wrote, in order, without the port's own lines and dumps.
    std::vector<std::string> ProtocolLines() const {
        std::vector<std::string> lines;
        std::istringstream in(Contents());
        std::string raw;
        while (std::getline(in, raw)) {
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
        const std::vector<std::string> lines = Lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
    }

    // Remembers where the trace stands, so a test can look at what one step wrote.
    void Mark() { mark = Lines().size(); }
    std::vector<std::string> LinesSinceMark() const {
        const std::vector<std::string> all = Lines();
        return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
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

    ScratchDir scratch{"vandrel-trace"};
    std::size_t mark = 0;
    std::string path;
    std::unique_ptr<TraceLog> log;
};

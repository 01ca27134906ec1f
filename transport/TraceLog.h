#pragma once

#include <cstdint>
#include <cstdio>

// The optional trace file: time-stamped text records and two-line hex dumps, each
// flushed at once. A file that cannot be opened leaves a null stream; callers then
// behave as if no trace had been requested (see IsOpen).
class TraceLog {
public:
    explicit TraceLog(const char* fileName);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    bool IsOpen() const { return file != nullptr; }
    void WriteLine(const char* text);
    void DumpBytes(const void* bytes, std::int32_t length);

private:
    // "w" for a UTF-8 file name, one definition per platform.
    static std::FILE* Open(const char* fileName);

    std::FILE* file;
};

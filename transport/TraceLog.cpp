#include "TraceLog.h"

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

#include "Clock.h"

namespace {

constexpr int kStampLength = 16;

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

// "%04d%02d%02d:%02d%02d%02d " from the local time: exactly 16 characters.
std::string Stamp() {
    const std::tm local = LocalTime(static_cast<std::time_t>(CurrentClock().WallSeconds()));
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d:%02d%02d%02d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string(stamp, kStampLength);
}

}  // namespace

TraceLog::TraceLog(const char* fileName) : file(fileName != nullptr ? Open(fileName) : nullptr) {}

TraceLog::~TraceLog() {
    if (file != nullptr) {
        std::fclose(file);
    }
}

void TraceLog::WriteLine(const char* text) {
    if (file == nullptr) {
        return;
    }
    std::string line = Stamp();
    line += text != nullptr ? text : "";
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

void TraceLog::DumpBytes(const void* bytes, std::int32_t length) {
    if (file == nullptr) {
        return;
    }
    const auto* data = static_cast<const unsigned char*>(bytes);
    const std::int32_t count = data != nullptr && length > 0 ? length : 0;
    const auto cells = static_cast<std::size_t>(count);

    // Two lines, the hex and the characters, written and flushed together: a dump is
    // taken for every transfer, so it is built without a formatted print per byte.
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string dump = Stamp();
    dump.reserve(2 * (kStampLength + 3 * cells + 1));
    for (std::size_t i = 0; i < cells; ++i) {
        dump += kHexDigits[data[i] >> 4];
        dump += kHexDigits[data[i] & 0x0F];
        dump += ' ';
    }
    dump += '\n';

    // Control bytes go out as they are (a dumped line feed breaks the line), so the
    // record shows exactly what passed the port.
    dump.append(kStampLength, ' ');
    for (std::size_t i = 0; i < cells; ++i) {
        dump += data[i] >= 0x80 ? '.' : static_cast<char>(data[i]);
        dump += "  ";
    }
    dump += '\n';
    std::fwrite(dump.data(), 1, dump.size(), file);
    std::fflush(file);
}

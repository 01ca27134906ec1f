#include "TraceLog.h"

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

    std::string hex = Stamp();
    for (std::int32_t i = 0; i < count; ++i) {
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02X ", data[i]);
        hex += cell;
    }
    hex += '\n';
    std::fwrite(hex.data(), 1, hex.size(), file);
    std::fflush(file);

    // Control bytes go out as they are (a dumped line feed breaks the line), so the
    // record shows exactly what passed the port.
    std::string chars(kStampLength, ' ');
    for (std::int32_t i = 0; i < count; ++i) {
        chars += data[i] >= 0x80 ? '.' : static_cast<char>(data[i]);
        chars += "  ";
    }
    chars += '\n';
    std::fwrite(chars.data(), 1, chars.size(), file);
    std::fflush(file);
}

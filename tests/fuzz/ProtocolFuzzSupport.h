#pragma once

#include <string>

// The TOVA boot loader's refusal, which must never let an operation count as done.
inline constexpr const char* kTovaRefusal = "S004Error_32";

// Data records carry firmware; header, count and end records may be refused harmlessly.
inline bool IsDataRecord(const std::string& line) {
    return line.size() >= 2 && line[0] == 'S' &&
           (line[1] == '1' || line[1] == '2' || line[1] == '3');
}

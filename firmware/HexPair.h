#pragma once

#include <array>
#include <cstdint>

// Reads one two-character S-record field the way strtol(field, nullptr, 16) reads it
// from a NUL-terminated two-character copy: leading white space or a sign is accepted,
// reading stops at the first non-hex character ("1G" is 1, "G1" is 0), and a negative
// result keeps its low 8 bits ("-1" is 0xFF). A missing character is passed as '\0'.
namespace hex_pair {

inline constexpr std::array<std::int8_t, 256> kDigitValue = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c) {
        table[c] = static_cast<std::int8_t>(c - '0');
    }
    for (int c = 'A'; c <= 'F'; ++c) {
        table[c] = static_cast<std::int8_t>(c - 'A' + 10);
        table[c + ('a' - 'A')] = static_cast<std::int8_t>(c - 'A' + 10);
    }
    return table;
}();

inline bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::uint8_t Read(char first, char second) {
    const int high = kDigitValue[static_cast<unsigned char>(first)];
    const int low = kDigitValue[static_cast<unsigned char>(second)];
    if ((high | low) >= 0) {
        return static_cast<std::uint8_t>(high << 4 | low);
    }
    if (high >= 0) {
        return static_cast<std::uint8_t>(high);
    }
    if (low < 0) {
        return 0;
    }
    const unsigned char lead = static_cast<unsigned char>(first);
    if (lead == '-') {
        return static_cast<std::uint8_t>(-low);
    }
    if (lead == '+' || IsSpace(lead)) {
        return static_cast<std::uint8_t>(low);
    }
    return 0;
}

}  // namespace hex_pair

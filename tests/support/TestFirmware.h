#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Small firmwares for whole updates, written by the tests themselves so that a fault in
// a build tool cannot hide a fault of the updater.
namespace test_firmware {

inline std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// One S-record line (without line end) of the given type, address width and data.
inline std::string Record(char type, std::uint32_t address, int addressBytes,
                          const std::vector<std::uint8_t>& data) {
    const unsigned count = static_cast<unsigned>(addressBytes + data.size() + 1);
    unsigned sum = count;
    std::string line = std::string("S") + type + Hex(count, 2) + Hex(address, addressBytes * 2);
    for (int shift = 0; shift < addressBytes; ++shift) {
        sum += (address >> (8 * shift)) & 0xFF;
    }
    for (std::uint8_t byte : data) {
        line += Hex(byte, 2);
        sum += byte;
    }
    return line + Hex(~sum & 0xFF, 2);
}

// The same with the address width that the record type carries: 3 bytes for S2, S6 and
// S8, 4 for S3 and S7, 2 for the others.
inline std::string Record(char type, std::uint32_t address,
                          const std::vector<std::uint8_t>& data = {}) {
    const int addressBytes = type == '2' || type == '6' || type == '8' ? 3
                             : type == '3' || type == '7'              ? 4
                                                                       : 2;
    return Record(type, address, addressBytes, data);
}

// A firmware: its memory (address -> byte) and its S-record text with CR LF line ends.
struct Firmware {
    std::map<std::uint32_t, std::uint8_t> memory;
    std::vector<std::string> lines;
    std::string Text() const {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\r\n";
        }
        return text;
    }
};

// S0 header, S2 records of `perLine` bytes over each [begin, begin + length) block, S8.
inline Firmware MakeFirmware(const std::vector<std::pair<std::uint32_t, int>>& blocks,
                             int perLine = 32, std::uint8_t seed = 1) {
    Firmware firmware;
    firmware.lines.push_back(Record('0', 0, 2, {'T', 'E', 'S', 'T'}));
    std::uint8_t value = seed;
    for (const auto& [begin, length] : blocks) {
        for (int offset = 0; offset < length; offset += perLine) {
            std::vector<std::uint8_t> data;
            for (int i = offset; i < length && i < offset + perLine; ++i) {
                value = static_cast<std::uint8_t>(value * 37 + 11);
                // Bytes of 0xFF would read as erased flash; keep the memory unambiguous.
                const std::uint8_t byte = value == 0xFF ? 0x5A : value;
                data.push_back(byte);
                firmware.memory[begin + static_cast<std::uint32_t>(i)] = byte;
            }
            firmware.lines.push_back(
                Record('2', begin + static_cast<std::uint32_t>(offset), 3, data));
        }
    }
    firmware.lines.push_back(Record('8', 0, 3, {}));
    return firmware;
}

inline constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr const char* kKey = "Tumbe58Kzo71rw";

inline int AlphabetIndex(char c) {
    for (int i = 0; i < 62; ++i) {
        if (kAlphabet[i] == c) {
            return i;
        }
    }
    return -1;
}

// The ".moc" form: (index of p + index of the key character) mod 62; CR and LF pass
// through without moving the key position.
inline std::string Encipher(const std::string& plain) {
    std::string text = plain;
    int keyPosition = 0;
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            continue;
        }
        const int p = AlphabetIndex(c);
        const int k = AlphabetIndex(kKey[keyPosition]);
        c = kAlphabet[(p + k) % 62];
        keyPosition = (keyPosition + 1) % 14;
    }
    return text;
}

// A built-in image: the header padded with blanks to 100 characters, the enciphered
// body, a NUL (the string's own terminator).
inline std::string MakeEmbeddedImage(const std::string& header, const std::string& plainText) {
    std::string image = header;
    image.resize(100, ' ');
    return image + Encipher(plainText);
}

}  // namespace test_firmware

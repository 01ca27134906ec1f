#pragma once

#include <cstdint>
#include <string>

// Deterministic demo firmware as S-record text: an S0 header, S2 data records with a
// few gaps, for the M32C/87 families the fixed vector table at 0xFFFFDC with the ID
// code in the top byte of seven vectors, and an S8 end record.
namespace firmware_tools {

enum class Family { Mero, Selk, Tova };

struct GeneratorOptions {
    Family family = Family::Mero;
    // Total number of lines, header, vector and end records included. 0: use `pages`.
    int lines = 0;
    // With `lines`: the exact length of the text, line ends included; 0 gives 16 data
    // bytes per record.
    long long characters = 0;
    // Full 256-byte pages of data (a blank page after every eighth), when `lines` is 0.
    int pages = 0;
    bool crlf = true;
    std::uint32_t seed = 0x5EEDu;
};

// The ID code bytes and where the M32C/87 keeps them.
inline constexpr std::uint8_t kIdCode[7] = {0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4};
inline constexpr std::uint32_t kIdAddress[7] = {0xFFFFDF, 0xFFFFE3, 0xFFFFEB, 0xFFFFEF,
                                                0xFFFFF3, 0xFFFFF7, 0xFFFFFB};

// The layout of the built-in demo image: 17452 lines, 802662 characters, CR LF.
GeneratorOptions BuiltInFirmwareOptions();

// Throws std::invalid_argument when the options cannot be met.
std::string GenerateFirmware(const GeneratorOptions& options);

bool ParseFamily(const std::string& name, Family& family);

}  // namespace firmware_tools

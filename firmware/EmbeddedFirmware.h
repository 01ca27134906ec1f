#pragma once

#include <cstddef>

// The firmware built into the program: a 100-character blank-padded header (brand,
// model, version), the enciphered S-record body, then a NUL. Not const: the dialog
// ends the header text by writing a NUL over its 100th character.
inline constexpr std::size_t kEmbeddedHeaderLength = 100;
extern char embeddedFirmware[];

inline char* EmbeddedFirmwareHeader() {
    return embeddedFirmware;
}
inline const char* EmbeddedFirmwareBody() {
    return embeddedFirmware + kEmbeddedHeaderLength;
}

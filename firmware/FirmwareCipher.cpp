#include "FirmwareCipher.h"

#include <array>

namespace firmware_cipher {
namespace {

// Row r is the alphabet rotated left by r + 1 places.
std::array<std::array<char, kAlphabetSize>, kAlphabetSize> cipherTable{};

// Plain character for each key position and enciphered byte, derived from cipherTable
// so that decodeText costs one lookup per character; 0 marks a byte outside the alphabet.
std::array<std::array<char, 256>, kKeyLength> decodeTable{};
bool tableBuilt = false;

}  // namespace

void buildTable() {
    // The tables follow from the constants alone: once built they stay right.
    if (tableBuilt) {
        return;
    }
    for (int r = 0; r < kAlphabetSize; ++r) {
        int j = r + 1;
        for (int c = 0; c < kAlphabetSize; ++c) {
            if (j == kAlphabetSize) {
                j = 0;
            }
            cipherTable[r][c] = kAlphabet[j];
            ++j;
        }
    }
    for (int k = 0; k < kKeyLength; ++k) {
        const int row = findRow(kKey[k]);
        decodeTable[k].fill(0);
        for (int c = 0; c < kAlphabetSize; ++c) {
            const unsigned char enciphered = static_cast<unsigned char>(cipherTable[row][c]);
            decodeTable[k][enciphered] = kAlphabet[c];
        }
    }
    tableBuilt = true;
}

int findRow(char keyCharacter) {
    for (int r = 0; r < kAlphabetSize; ++r) {
        if (cipherTable[r][0] == keyCharacter) {
            return r;
        }
    }
    throw kRowNotFound;
}

char codeDecode(int row, char text) {
    if (row >= 0 && row < kAlphabetSize) {
        for (int c = 0; c < kAlphabetSize; ++c) {
            if (cipherTable[row][c] == text) {
                return kAlphabet[c];
            }
        }
    }
    throw kColumnNotFound;
}

void decodeText(char* text, std::int32_t length) {
    if (length <= 0) {
        return;
    }
    if (!tableBuilt) {
        buildTable();
    }
    int j = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == 0) {
            return;
        }
        if (byte == '\r' || byte == '\n') {
            continue;
        }
        if (j == kKeyLength) {
            j = 0;
        }
        const char plain = decodeTable[j][byte];
        if (plain == 0) {
            throw kColumnNotFound;
        }
        text[i] = plain;
        ++j;
    }
}

}  // namespace firmware_cipher

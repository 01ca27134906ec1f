#pragma once

#include <cstdint>

// Deciphers the Vigenere-enciphered firmware text (".moc" files and the built-in
// image) in place. Errors are thrown as `const char*` holding the Latin-1 message.
namespace firmware_cipher {

inline constexpr int kAlphabetSize = 62;
inline constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr const char* kKey = "Tumbe58Kzo71rw";
inline constexpr int kKeyLength = 14;

// Latin-1 texts: 0xE8 is e-grave, 0xE9 e-acute.
inline constexpr const char* kColumnNotFound = "veg\xE8nere:codeDecode: could not find column";
inline constexpr const char* kRowNotFound = "vigen\xE9re findRow(): row not found";

void buildTable();
int findRow(char keyCharacter);
char codeDecode(int row, char text);
void decodeText(char* text, std::int32_t length);

}  // namespace firmware_cipher

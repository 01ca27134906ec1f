/*
 * Enciphers S-record text in place by adding a repeating key to each alphabet character's index
 * modulo 62. It also checks whether a text holds only bytes the cipher can read. IndexOf maps
 * characters to positions in kAlphabet, and both public functions share it and the error text of
 * BadByte.
 */
#include "FirmwareEncipher.h"

#include <array>

namespace firmware_tools {
namespace {

constexpr int kAlphabetSize = 62;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kKey[] = "Tumbe58Kzo71rw";
constexpr int kKeyLength = 14;

// Follows the order of kAlphabet: 'A' gives 0, 'a' gives 26, '0' gives 52. Anything else gives -1.
int IndexOf(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return -1;
}

std::string BadByte(const std::string& text, std::size_t at) {
    return "byte " + std::to_string(static_cast<unsigned char>(text[at])) + " at offset " +
           std::to_string(at) + " is not a letter, digit, CR or LF";
}

}  // namespace

bool EncipherText(std::string& text, std::string& error) {
    // j advances only on enciphered characters, so CR and LF do not move the key position. A key
    // character of index 60 turns 'C' (index 2) into index 62 % 62 = 0, that is 'A'.
    int j = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            continue;
        }
        const int plain = IndexOf(text[i]);
        if (plain < 0) {
            // The bytes before offset i have already been enciphered when this returns.
            error = BadByte(text, i);
            return false;
        }
        text[i] = kAlphabet[(plain + IndexOf(kKey[j])) % kAlphabetSize];
        j = (j + 1) % kKeyLength;
    }
    return true;
}

// Leaves the text unchanged and reports the first bad byte only.
bool IsEncipheredForm(const std::string& text, std::string& error) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n' && IndexOf(text[i]) < 0) {
            error = BadByte(text, i);
            return false;
        }
    }
    return true;
}

}  // namespace firmware_tools

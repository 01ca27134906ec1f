// The cipher over any bytes: deciphering either fails with its own message or gives
// plain text that enciphers back to the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FirmwareCipher.h"
#include "FuzzCheck.h"
#include "TestFirmware.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace cipher = firmware_cipher;
    cipher::buildTable();
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The single-character steps: a row for every key character, a plain character for
    // every enciphered one, and the cipher's own message for anything else.
    if (size >= 2) {
        int row = -1;
        try {
            row = cipher::findRow(input[0]);
            FUZZ_CHECK(std::strchr(cipher::kAlphabet, input[0]) != nullptr && input[0] != '\0');
        } catch (const char* error) {
            FUZZ_CHECK(std::strcmp(error, cipher::kRowNotFound) == 0);
        }
        try {
            const char plain = cipher::codeDecode(row, input[1]);
            FUZZ_CHECK(row >= 0 && plain != '\0' &&
                       std::strchr(cipher::kAlphabet, plain) != nullptr);
        } catch (const char* error) {
            FUZZ_CHECK(std::strcmp(error, cipher::kColumnNotFound) == 0);
        }
    }

    // Exactly the input's bytes, without a terminator.
    std::unique_ptr<char[]> text(new char[size]);
    std::memcpy(text.get(), data, size);
    try {
        cipher::decodeText(text.get(), static_cast<std::int32_t>(size));
    } catch (const char* error) {
        FUZZ_CHECK(std::strcmp(error, cipher::kColumnNotFound) == 0);
        return 0;
    }
    // Deciphering stops at a NUL; the bytes from there on stay as they were.
    const std::size_t end = input.find('\0');
    const std::size_t deciphered = end == std::string::npos ? size : end;
    const std::string plain(text.get(), deciphered);
    FUZZ_CHECK(test_firmware::Encipher(plain) == input.substr(0, deciphered));
    FUZZ_CHECK(std::memcmp(text.get() + deciphered, data + deciphered, size - deciphered) == 0);
    return 0;
}

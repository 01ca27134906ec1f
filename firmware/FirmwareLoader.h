#pragma once

#include <cstdint>
#include <string>

class MessageSink;

// Reads a firmware file or the built-in image into one heap block of S-record text,
// deciphering enciphered text in place. Failures are shown through the sink and
// end in a null result.
class FirmwareLoader {
public:
    explicit FirmwareLoader(MessageSink* sink = nullptr);

    char* LoadFile(const char* path, bool decipher, bool writePlainCopy);
    char* LoadEmbedded(const char* body);
    char* FreeText(char* text);

    std::int32_t size = 0;

private:
    void Show(const std::string& text);
    // Deciphers `size` bytes in place; on a byte outside the cipher's alphabet shows
    // why, releases the text and returns null.
    char* Decipher(char* text, const char* source);
    void WritePlainCopy(const std::string& target, const char* text);

    MessageSink* sink;
};

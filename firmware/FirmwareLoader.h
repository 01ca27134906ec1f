#pragma once

#include <cstdint>
#include <string>

class MessageSink;

// The texts of the loader's messages, English unless the application gives its own.
// The failure formats take the path (or the source), then the cause.
struct LoaderTexts {
    const char* openFailed = "Failed to open file <%s>:\nError: %s";
    const char* readFailed = "Failed to read file <%s>:\nError: %s";
    const char* writeFailed = "Failed to write file <%s>:\nError: %s";
    const char* decipherFailed = "Failed to decipher %s:\nError: %s";
    // The sources of a decipher failure; the first takes the path.
    const char* fileSource = "file <%s>";
    const char* builtInSource = "the built-in firmware";
    const char* tooLarge = "the file is too large (2 GiB or more)";
    const char* endedEarly = "the file ended before its stated length";
    const char* outOfMemory = "Out of memory";
    // Replaces the file opener's own cause for a path that exists but is no regular file
    // (a folder, a FIFO, a device); null keeps the opener's text.
    const char* notRegularFile = nullptr;
};

// Reads a firmware file or the built-in image into one heap block of S-record text,
// deciphering enciphered text in place. Failures are shown through the sink and
// end in a null result.
class FirmwareLoader {
public:
    explicit FirmwareLoader(MessageSink* sink = nullptr, const LoaderTexts& texts = {});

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
    LoaderTexts texts;
};

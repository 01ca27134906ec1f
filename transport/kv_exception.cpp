/*
 * Fills and prints the exception's text. SetMessage, called by the constructor, captures the
 * system error text and copies the caller's text into the fixed buffer. Report writes both to
 * stderr and the message alone to stdout.
 */
#include "kv_exception.h"

#include <cstdio>

#include "SerialPlatform.h"

kv_exception::kv_exception(int code, const char* text, bool systemError)
    : errorCode(code), isSystemError(systemError), message{} {
    SetMessage(text);
}

void kv_exception::SetMessage(const char* text) {
    // Fetched before anything else can disturb the thread's last error code.
    std::string systemText = isSystemError ? LastSystemErrorText() : std::string();
    systemMessage.clear();

    std::size_t length = 0;
    if (text != nullptr) {
        // Copies at most 4607 characters, so the terminator at index length always fits; a null
        // text leaves an empty message.
        while (length < sizeof message - 1 && text[length] != '\0') {
            message[length] = text[length];
            ++length;
        }
    }
    message[length] = '\0';

    systemMessage = std::move(systemText);
}

void kv_exception::Report(const char* details) {
    std::fputs(isSystemError ? "SYSTEM ERROR: " : "APPLICATION ERROR ", stderr);
    // An errorCode of -1 prints neither the number nor the system text.
    if (errorCode != -1) {
        std::fprintf(stderr, "%d; ", errorCode);
        if (!systemMessage.empty()) {
            std::fprintf(stderr, ": %s ", systemMessage.c_str());
        }
    }
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    if (details != nullptr) {
        std::fputs("Details \n", stderr);
        std::fflush(stderr);
        std::fprintf(stderr, "%s:", details);
    }
    std::fprintf(stdout, "%s\n", message);
    std::fflush(stdout);
    systemMessage.clear();
}

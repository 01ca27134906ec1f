// Enciphers a plain S-record file (".mot") into the ".moc" form.
#include <cstdio>
#include <string>

#include "FirmwareEncipher.h"
#include "ToolFiles.h"

// Exit code 2 means a wrong argument count, 1 a read, encipher or write failure, and 0 success.
// The text is enciphered in memory first, so nothing is written unless every byte could be
// enciphered.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vandrel-encipher PLAIN.mot OUT.moc\n");
        return 2;
    }
    std::string text;
    if (!firmware_tools::ReadWholeFile(argv[1], text)) {
        std::fprintf(stderr, "vandrel-encipher: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string error;
    if (!firmware_tools::EncipherText(text, error)) {
        std::fprintf(stderr, "vandrel-encipher: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!firmware_tools::WriteWholeFile(argv[2], text)) {
        std::fprintf(stderr, "vandrel-encipher: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

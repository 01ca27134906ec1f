#pragma once

#include <string>

// Enciphers S-record text into the ".moc" form: each alphabet character p becomes the
// character of index (p + key character) mod 62, CR and LF stay, and the key position
// runs on across lines. The updater only deciphers; this lives with the build tools.
namespace firmware_tools {

// Returns false, with the offending byte's position in `error`, when the text holds a
// byte that cannot be enciphered (anything but A-Z, a-z, 0-9, CR and LF).
bool EncipherText(std::string& text, std::string& error);

// True when every byte is an alphabet character, CR or LF: what the cipher can read.
bool IsEncipheredForm(const std::string& text, std::string& error);

}  // namespace firmware_tools

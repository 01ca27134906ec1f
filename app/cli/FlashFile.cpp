/*
 * Turns a flash image into S-record text and writes it as a firmware file whose final name appears
 * only once the file is complete. FlashSRecords builds the text one record at a time through
 * Record. FirmwareFileWriter takes it in two steps: Open checks the target and creates a
 * ".partial" file beside it, and Commit enciphers the text for a ".moc" target, writes the
 * temporary file and renames it. Discard is called by Open, by each failing Commit and by the
 * destructor, and removes a leftover temporary file.
 */
#include "FlashFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "FirmwareEncipher.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBytesPerRecord = 32;

// Building the path from a u8string makes the bytes read as UTF-8 whatever the locale's narrow
// encoding is.
fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The count byte covers the address, the data and the checksum byte. The checksum is the ones'
// complement of the low byte of the sum of the count, address and data bytes. For example, the S8
// end record with a 3-byte address of 0 has count 4, sum 4 and checksum 0xFB, giving
// "S804000000FB".
std::string Record(char type, std::uint32_t address, int addressBytes, const std::uint8_t* data,
                   std::size_t length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = {'S', type};
    unsigned sum = 0;
    auto put = [&](unsigned byte) {
        line += kHex[(byte >> 4) & 0xF];
        line += kHex[byte & 0xF];
        sum += byte;
    };
    put(static_cast<unsigned>(addressBytes + length + 1));
    for (int shift = (addressBytes - 1) * 8; shift >= 0; shift -= 8) {
        put((address >> shift) & 0xFF);
    }
    for (std::size_t i = 0; i < length; ++i) {
        put(data[i]);
    }
    const unsigned checksum = ~sum & 0xFF;
    line += kHex[checksum >> 4];
    line += kHex[checksum & 0xF];
    return line + "\r\n";
}

}  // namespace

std::string FlashSRecords(const std::string& header, std::uint32_t base,
                          const std::vector<std::uint8_t>& flash) {
    // An S0 record holds at most 252 bytes of text.
    const std::string title = header.substr(0, 252);
    std::string text =
        Record('0', 0, 2, reinterpret_cast<const std::uint8_t*>(title.data()), title.size());
    // The last record may be shorter: 70 bytes give records at 0, 32 and 64, the last one 6 bytes
    // long. A record whose bytes are all 0xFF is left out, so erased flash stays blank when the
    // file is written back.
    for (std::size_t at = 0; at < flash.size(); at += kBytesPerRecord) {
        const std::size_t length = std::min(kBytesPerRecord, flash.size() - at);
        const std::uint8_t* data = flash.data() + at;
        if (std::any_of(data, data + length, [](std::uint8_t b) { return b != 0xFF; })) {
            text += Record('2', base + static_cast<std::uint32_t>(at), 3, data, length);
        }
    }
    return text + Record('8', 0, 3, nullptr, 0);
}

bool IsEncipheredName(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string extension = path.substr(path.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".moc";
}

FirmwareFileWriter::~FirmwareFileWriter() {
    Discard();
}

bool FirmwareFileWriter::Open(const std::string& targetPath, bool overwriteTarget,
                              std::string& error) {
    Discard();
    std::error_code code;
    // With an error_code, a failing status does not throw; a status that cannot be read counts as
    // no existing file.
    const fs::file_status status = fs::status(PathOf(targetPath), code);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) {
            error = targetPath + " is a folder";
            return false;
        }
        if (!overwriteTarget) {
            error = targetPath + " exists; --force overwrites it";
            return false;
        }
    }
    const std::string candidate = targetPath + ".partial";
    // The probe leaves an empty temporary file behind, which Commit later truncates and fills or
    // Discard removes.
    std::ofstream probe(PathOf(candidate), std::ios::binary | std::ios::trunc);
    if (!probe) {
        error = "cannot create " + candidate;
        return false;
    }
    target = targetPath;
    temporary = candidate;
    overwrite = overwriteTarget;
    return true;
}

bool FirmwareFileWriter::Commit(std::string text, std::string& error) {
    if (temporary.empty()) {
        error = "no file is open";
        return false;
    }
    if (IsEncipheredName(target) && !firmware_tools::EncipherText(text, error)) {
        Discard();
        return false;
    }
    {
        std::ofstream file(PathOf(temporary), std::ios::binary | std::ios::trunc);
        file << text;
        file.flush();
        if (!file) {
            error = "cannot write " + temporary;
            Discard();
            return false;
        }
    }
    std::error_code code;
    // The target may have appeared while the instrument was read.
    if (!overwrite && fs::exists(PathOf(target), code)) {
        error = target + " appeared during the read; --force overwrites it";
        Discard();
        return false;
    }
    // Windows' rename does not replace a file.
    if (overwrite) {
        fs::remove(PathOf(target), code);
    }
    fs::rename(PathOf(temporary), PathOf(target), code);
    if (code) {
        error = "cannot rename " + temporary + " to " + target + ": " + code.message();
        Discard();
        return false;
    }
    // This is cleared only on success, so the destructor's Discard leaves the renamed file alone
    // and a second Commit fails with "no file is open".
    temporary.clear();
    return true;
}

void FirmwareFileWriter::Discard() {
    if (temporary.empty()) {
        return;
    }
    std::error_code code;
    // Errors are ignored here: a temporary file that cannot be removed is simply forgotten.
    fs::remove(PathOf(temporary), code);
    temporary.clear();
}

#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The instrument's flash as a firmware file that an update can write back: S-record text,
// written under a temporary name beside the target and renamed only when complete, so
// that a file with the final name is always whole.

// S-record text of `flash` (the bytes from `base` on): an S0 record holding `header`, S2
// records of 32 bytes for every stretch that is not blank (0xFF), an S8 end record.
std::string FlashSRecords(const std::string& header, std::uint32_t base,
                          const std::vector<std::uint8_t>& flash);

// True when `path` names a ".moc" file (any letter case): its text is enciphered.
bool IsEncipheredName(const std::string& path);

class FirmwareFileWriter {
public:
    FirmwareFileWriter() = default;
    ~FirmwareFileWriter();
    FirmwareFileWriter(const FirmwareFileWriter&) = delete;
    FirmwareFileWriter& operator=(const FirmwareFileWriter&) = delete;

    // Creates the temporary file beside `target`, so that a folder that cannot be written
    // fails before the instrument is read. An existing target is refused unless
    // `overwrite`. `target` is UTF-8.
    bool Open(const std::string& target, bool overwrite, std::string& error);
    // Writes the plain S-record text (enciphered for a ".moc" target), then gives the file
    // its final name.
    bool Commit(std::string text, std::string& error);
    // Removes the temporary file of a read that did not complete.
    void Discard();

    const std::string& TemporaryPath() const { return temporary; }

private:
    std::string target;
    std::string temporary;
    bool overwrite = false;
};

#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The trace file is opened for writing and truncated; it must never be a firmware. True
// when `tracePath` leads to the firmware `firmwarePath` (empty: none) through any
// spelling (links, hard links, "..", letter case where the file system ignores it, and on
// Windows trailing dots and spaces or a ":stream" suffix), or to an existing file whose
// name ends in ".mot" or ".moc" in any letter case, or whose content begins as S-record
// or enciphered firmware text, whatever its name.
bool TraceWouldOverwriteFirmware(const std::string& tracePath, const std::string& firmwarePath);

namespace trace_guard {

// What identifies a file on disk whatever path leads to it: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index;
    }
};

// The identity of the existing file (or folder) that the UTF-8 `path` leads to; none
// when nothing can be found there. Never opens the file for reading or writing.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The file that Windows opens for `path`: a ":stream" suffix of the last component and
// its trailing dots and spaces dropped ("fw.mot. " and "fw.mot:x" open fw.mot).
std::string WindowsFileName(const std::string& path);

// True when `start` (the first bytes of a file) begins with an S-record line, plain or
// enciphered as the ".moc" files and the built-in image are.
bool LooksLikeFirmwareText(std::string start);

}  // namespace trace_guard

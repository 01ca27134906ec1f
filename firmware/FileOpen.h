#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// Files named by UTF-8 paths, the program's one encoding for paths. Windows opens them
// with its wide-character calls, so that names outside the ANSI code page open too.
namespace file_open {

inline std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Opens a regular file for binary reading and stores its length. Anything else (a
// FIFO, a device, a socket, a folder) is refused before it is opened for reading, so
// that nothing blocks and no device is touched. Null with the cause in `error`.
std::FILE* OpenRegularFile(const std::string& path, std::uintmax_t& size, std::string& error);

// std::fopen for a UTF-8 path.
std::FILE* OpenFile(const std::string& path, const char* mode);

}  // namespace file_open

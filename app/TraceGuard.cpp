#include "TraceGuard.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "FileOpen.h"

namespace {

bool HasFirmwareExtension(const std::filesystem::path& path) {
    // As UTF-8: a narrow string on Windows would be in the ANSI code page.
    const std::u8string name = path.extension().u8string();
    std::string extension(name.begin(), name.end());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mot" || extension == ".moc";
}

// Two spellings of one file: the same file on disk when both exist, else the same path
// once made absolute and normal.
bool SameFile(const std::filesystem::path& left, const std::filesystem::path& right) {
    std::error_code error;
    if (std::filesystem::equivalent(left, right, error) && !error) {
        return true;
    }
    const std::filesystem::path a = std::filesystem::absolute(left, error).lexically_normal();
    if (error) {
        return false;
    }
    const std::filesystem::path b = std::filesystem::absolute(right, error).lexically_normal();
    return !error && a == b;
}

}  // namespace

bool TraceWouldOverwriteFirmware(const std::string& tracePath, const std::string& firmwarePath) {
    if (tracePath.empty()) {
        return false;
    }
    const std::filesystem::path trace = file_open::PathFromUtf8(tracePath);
    if (!firmwarePath.empty() && SameFile(trace, file_open::PathFromUtf8(firmwarePath))) {
        return true;
    }
    std::error_code error;
    return HasFirmwareExtension(trace) && std::filesystem::exists(trace, error) && !error;
}

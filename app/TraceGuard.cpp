#include "TraceGuard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "FileOpen.h"
#include "FirmwareCipher.h"

namespace {

// Enough for the first record of any firmware: an S-record line has at most 514
// characters.
constexpr std::size_t kProbeLength = 1024;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool HasFirmwareExtension(const std::filesystem::path& path) {
    // As UTF-8: a narrow string on Windows would be in the ANSI code page.
    const std::u8string name = path.extension().u8string();
    const std::string extension = Lower(std::string(name.begin(), name.end()));
    return extension == ".mot" || extension == ".moc";
}

// The name as the file system compares it, for paths that lead to no file yet.
std::string Normal(const std::string& utf8) {
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(file_open::PathFromUtf8(utf8), error).lexically_normal();
    if (error) {
        return std::string();
    }
    const std::u8string text = absolute.u8string();
    std::string normal(text.begin(), text.end());
#ifdef _WIN32
    normal = Lower(normal);
#endif
    return normal;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool HoldsFirmwareText(const std::string& path) {
    std::uintmax_t size = 0;
    std::string cause;
    // Regular files only: a FIFO or a device must not be opened, let alone read.
    std::unique_ptr<std::FILE, FileCloser> file(file_open::OpenRegularFile(path, size, cause));
    if (!file) {
        return false;
    }
    std::string start(kProbeLength, '\0');
    start.resize(std::fread(start.data(), 1, start.size(), file.get()));
    return trace_guard::LooksLikeFirmwareText(start);
}

}  // namespace

namespace trace_guard {

std::string WindowsFileName(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    // A drive letter ("C:fw.mot") is no stream name.
    if (separator == std::string::npos && path.size() >= 2 && path[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(path[0]))) {
        nameStart = 2;
    }
    std::string name = path.substr(0, std::min(path.find(':', nameStart), path.size()));
    const std::string last = name.substr(nameStart);
    if (last == "." || last == "..") {
        return name;
    }
    while (name.size() > nameStart && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
    return name;
}

bool LooksLikeFirmwareText(std::string start) {
    const auto isRecord = [](const std::string& text) {
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        if (end < 6 || text[0] != 'S' || !std::isdigit(static_cast<unsigned char>(text[1])) ||
            end % 2 != 0) {
            return false;
        }
        return std::all_of(text.begin() + 2, text.begin() + static_cast<std::ptrdiff_t>(end),
                           [](unsigned char c) { return std::isxdigit(c) != 0; });
    };
    if (isRecord(start)) {
        return true;
    }
    // The cipher refuses a character outside its alphabet; up to there the text is read.
    const std::size_t alphabetEnd = start.find_first_not_of(
        std::string(firmware_cipher::kAlphabet) + "\r\n");
    start.resize(std::min(alphabetEnd, start.size()));
    firmware_cipher::decodeText(start.data(), static_cast<std::int32_t>(start.size()));
    return isRecord(start);
}

}  // namespace trace_guard

bool TraceWouldOverwriteFirmware(const std::string& tracePath, const std::string& firmwarePath) {
    if (tracePath.empty()) {
        return false;
    }
#ifdef _WIN32
    const std::string trace = trace_guard::WindowsFileName(tracePath);
    const std::string firmware = trace_guard::WindowsFileName(firmwarePath);
#else
    const std::string& trace = tracePath;
    const std::string& firmware = firmwarePath;
#endif
    const std::optional<trace_guard::FileIdentity> traceFile = trace_guard::IdentityOf(trace);
    if (!firmware.empty()) {
        const std::optional<trace_guard::FileIdentity> firmwareFile =
            trace_guard::IdentityOf(firmware);
        if (traceFile && firmwareFile ? *traceFile == *firmwareFile
                                      : Normal(trace) == Normal(firmware)) {
            return true;
        }
    }
    if (!traceFile) {
        return false;  // nothing there to destroy
    }
    return HasFirmwareExtension(file_open::PathFromUtf8(trace)) || HoldsFirmwareText(trace);
}

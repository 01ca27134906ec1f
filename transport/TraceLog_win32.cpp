#include <filesystem>
#include <string>

#include "TraceLog.h"

// The name is UTF-8; the wide-character open reaches names outside the ANSI code page.
// A name that is not UTF-8 opens nothing: the run goes on without a trace.
std::FILE* TraceLog::Open(const char* fileName) {
    const std::string utf8 = fileName;
    try {
        const std::filesystem::path path(std::u8string(utf8.begin(), utf8.end()));
        return ::_wfopen(path.c_str(), L"w");
    } catch (const std::filesystem::filesystem_error&) {
        return nullptr;
    }
}

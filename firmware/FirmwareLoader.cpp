/*
 * Loads a firmware image, either from a file or from NUL-terminated embedded text, into one
 * malloc'd block and leaves its byte count in the public `size`. When asked, it deciphers the
 * block in place through `firmware_cipher` and can then write the plain text beside the source
 * under an upper-cased ".MOT" name. Each failure is reported through `Show` (the sink, or stderr
 * without one), leaves `size` at 0 and returns null. Callers release a successful result with
 * `FreeText`. The constructor builds the cipher table, so it runs before any deciphering.
 */
#include "FirmwareLoader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "FileOpen.h"
#include "FirmwareCipher.h"
#include "MessageSink.h"

namespace {

// Descriptions are cut to this length so that one oversized cause cannot make a formatted message
// grow without bound.
constexpr std::size_t kMaxDescription = 1023;
// This is the largest value the int32 `size` holds, so the later narrowing cast cannot overflow.
constexpr std::uintmax_t kMaxFileSize = 0x7FFFFFFF;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string Format(const char* format, const std::string& path, std::string description) {
    if (description.size() > kMaxDescription) {
        description.resize(kMaxDescription);
    }
    // The first call only measures the text; the second writes length + 1 bytes, which is the
    // string's characters plus the terminator slot it always keeps. For example, "file <%s>" with
    // path "x" measures 8 and yields "file <x>".
    const int length = std::snprintf(nullptr, 0, format, path.c_str(), description.c_str());
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, path.c_str(), description.c_str());
    return text;
}

std::string LastError() {
    return std::strerror(errno);
}

// The cipher's messages are Latin-1; the sink takes UTF-8.
std::string Latin1ToUtf8(const char* text) {
    std::string utf8;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            // Each byte of 0x80 or above becomes two bytes; 0xE9 gives 0xC3 (0xC0 | 3) and then
            // 0xA9 (0x80 | 0x29).
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// Upper case with every ".MOC" made ".MOT". Windows file names ignore case, so the
// whole path may be converted; elsewhere only the file name is, since upper-cased
// directories would name folders that do not exist.
std::string PlainCopyName(const std::string& path) {
#ifdef _WIN32
    const std::size_t nameStart = 0;
#else
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
#endif
    std::string name = path;
    for (std::size_t i = nameStart; i < name.size(); ++i) {
        if (name[i] >= 'a' && name[i] <= 'z') {
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
        }
    }
    // Searching from `nameStart` leaves directory parts untouched. Rewriting only the fourth
    // character turns "/fw/a.moc" into "/fw/A.MOT".
    for (std::size_t at = name.find(".MOC", nameStart); at != std::string::npos;
         at = name.find(".MOC", at + 4)) {
        name[at + 3] = 'T';
    }
    return name;
}

// A name that is no UTF-8 text cannot be converted on Windows; it names nothing here.
bool ExistsButIsNotRegular(const std::string& path) {
    // Any exception from the path conversion or the status query counts as "not known to be
    // irregular", so the opener's own cause is kept.
    try {
        std::error_code error;
        const std::filesystem::file_status status =
            std::filesystem::status(file_open::PathFromUtf8(path), error);
        return !error && std::filesystem::exists(status) &&
               !std::filesystem::is_regular_file(status);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

FirmwareLoader::FirmwareLoader(MessageSink* messageSink, const LoaderTexts& loaderTexts)
    : sink(messageSink), texts(loaderTexts) {
    // The decode table must exist before `Decipher` can run on any loaded text.
    firmware_cipher::buildTable();
}

void FirmwareLoader::Show(const std::string& text) {
    if (sink != nullptr) {
        sink->ShowMessage(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

char* FirmwareLoader::Decipher(char* text, const char* source) {
    try {
        // `decodeText` reports a failure by throwing a Latin-1 C string. It is converted to UTF-8
        // for the sink, and `size` is reset so it never describes freed memory.
        firmware_cipher::decodeText(text, size);
    } catch (const char* error) {
        Show(Format(texts.decipherFailed, source, Latin1ToUtf8(error)));
        size = 0;
        return FreeText(text);
    }
    return text;
}

char* FirmwareLoader::LoadFile(const char* path, bool decipher, bool writePlainCopy) {
    // `size` is reset first so that every early return leaves it at 0.
    size = 0;
    std::uintmax_t length = 0;
    std::string cause;
    File file(file_open::OpenRegularFile(path, length, cause));
    if (!file) {
        // The extra status check runs only when the application supplied its own text for this
        // case.
        if (texts.notRegularFile != nullptr && ExistsButIsNotRegular(path)) {
            cause = texts.notRegularFile;
        }
        Show(Format(texts.openFailed, path, cause));
        return nullptr;
    }
    if (length > kMaxFileSize) {
        Show(Format(texts.readFailed, path, texts.tooLarge));
        return nullptr;
    }
    size = static_cast<std::int32_t>(length);

    // One byte more for an empty file, so that a successful load is never null.
    char* text = static_cast<char*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1));
    if (text == nullptr) {
        Show(texts.outOfMemory);
        size = 0;
        return nullptr;
    }
    // `errno` is cleared so that a short read without a stream error is reported as the file
    // ending early, not with a leftover error code.
    errno = 0;
    if (std::fread(text, 1, static_cast<std::size_t>(size), file.get()) !=
        static_cast<std::size_t>(size)) {
        cause = std::ferror(file.get()) && errno != 0 ? LastError() : std::string(texts.endedEarly);
        Show(Format(texts.readFailed, path, cause));
        size = 0;
        return FreeText(text);
    }
    // The file is closed here, before deciphering and before any plain copy is written.
    file.reset();

    if (decipher) {
        const std::string source = Format(texts.fileSource, path, "");
        text = Decipher(text, source.c_str());
        // A plain copy is written only after deciphering succeeded; a failed copy is reported but
        // the loaded text is still returned.
        if (text != nullptr && writePlainCopy) {
            WritePlainCopy(PlainCopyName(path), text);
        }
    }
    return text;
}

// Written beside the target and renamed over it, so an interrupted copy never replaces
// a good file with a truncated one.
void FirmwareLoader::WritePlainCopy(const std::string& target, const char* text) {
    const std::string temporary = target + ".tmp";
    std::string cause;
    File copy(file_open::OpenFile(temporary, "wb"));
    if (!copy) {
        cause = LastError();
    } else {
        // The flush makes buffered write errors show up here rather than being lost.
        const bool written = std::fwrite(text, 1, static_cast<std::size_t>(size), copy.get()) ==
                                 static_cast<std::size_t>(size) &&
                             std::fflush(copy.get()) == 0;
        if (!written) {
            cause = LastError();
        }
        // `release` hands the handle over so that it is closed exactly once; a close error counts
        // only when nothing failed earlier.
        if (std::fclose(copy.release()) != 0 && cause.empty()) {
            cause = LastError();
        }
        if (cause.empty()) {
            std::error_code error;
            std::filesystem::rename(file_open::PathFromUtf8(temporary),
                                    file_open::PathFromUtf8(target), error);
            if (error) {
                cause = error.message();
            }
        }
        // On any failure the temporary file is removed and the error from that removal is ignored;
        // the cause reported is the first one found.
        if (!cause.empty()) {
            std::error_code ignored;
            std::filesystem::remove(file_open::PathFromUtf8(temporary), ignored);
        }
    }
    if (!cause.empty()) {
        Show(Format(texts.writeFailed, target, cause));
    }
}

char* FirmwareLoader::LoadEmbedded(const char* body) {
    // Length comes from `strlen`, so the copy holds exactly `size` bytes with no terminator, and
    // callers must go by `size`.
    size = static_cast<std::int32_t>(std::strlen(body));
    char* text = static_cast<char*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1));
    if (text == nullptr) {
        Show(texts.outOfMemory);
        size = 0;
        return nullptr;
    }
    std::memcpy(text, body, static_cast<std::size_t>(size));
    return Decipher(text, texts.builtInSource);
}

// Returns null so that a caller can release and clear a pointer in one step: `text =
// FreeText(text)`.
char* FirmwareLoader::FreeText(char* text) {
    std::free(text);
    return nullptr;
}

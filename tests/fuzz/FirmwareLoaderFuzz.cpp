// The loader over any file content: a firmware file read as it stands or deciphered (with
// the plain copy beside it), and the same bytes as a built-in image.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FirmwareCipher.h"
#include "FirmwareLoader.h"
#include "FuzzCheck.h"
#include "MessageSink.h"

namespace fs = std::filesystem;

namespace {

struct Messages : MessageSink {
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// A folder of this process's own, removed when the process ends.
struct Folder {
    Folder()
        : path(fs::temp_directory_path() / ("vandrel-fuzz-loader-" + std::to_string(getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The cipher's own result, or nothing when it refuses the text.
bool Deciphered(std::string& text) {
    try {
        firmware_cipher::decodeText(text.data(), static_cast<std::int32_t>(text.size()));
        return true;
    } catch (const char*) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    if (size == 0) {
        return 0;
    }
    const bool decipher = (data[0] & 1) != 0;
    const bool plainCopy = (data[0] & 2) != 0;
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    const fs::path firmware = folder.path / "fw.moc";
    const fs::path copy = folder.path / "FW.MOT";
    fs::remove(copy);
    std::ofstream(firmware, std::ios::binary | std::ios::trunc) << content;

    Messages messages;
    FirmwareLoader loader(&messages);
    char* text = loader.LoadFile(firmware.string().c_str(), decipher, plainCopy);
    std::string expected = content;
    const bool readable = !decipher || Deciphered(expected);
    FUZZ_CHECK((text != nullptr) == readable);
    if (text != nullptr) {
        FUZZ_CHECK(messages.shown.empty());
        FUZZ_CHECK(loader.size == static_cast<std::int32_t>(content.size()));
        FUZZ_CHECK(std::memcmp(text, expected.data(), expected.size()) == 0);
        FUZZ_CHECK(fs::exists(copy) == (decipher && plainCopy));
        if (decipher && plainCopy) {
            FUZZ_CHECK(ReadAll(copy) == expected);
        }
        FUZZ_CHECK(loader.FreeText(text) == nullptr);
    } else {
        // A refused file is always explained, and no plain copy is left of it.
        FUZZ_CHECK(messages.shown.size() == 1 && loader.size == 0);
        FUZZ_CHECK(!fs::exists(copy));
    }
    FUZZ_CHECK(ReadAll(firmware) == content);

    // A built-in image ends at its first NUL.
    messages.shown.clear();
    const std::string body = content.substr(0, content.find('\0'));
    char* embedded = loader.LoadEmbedded(body.c_str());
    std::string plain = body;
    FUZZ_CHECK((embedded != nullptr) == Deciphered(plain));
    FUZZ_CHECK((embedded == nullptr) == (messages.shown.size() == 1));
    if (embedded != nullptr) {
        FUZZ_CHECK(loader.size == static_cast<std::int32_t>(body.size()));
        FUZZ_CHECK(std::memcmp(embedded, plain.data(), plain.size()) == 0);
        loader.FreeText(embedded);
    }
    return 0;
}

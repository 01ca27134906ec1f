// The firmware image over any text: the check, the page memory built record by record,
// every page, and every line as the TOVA transfer reads them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "FuzzCheck.h"

namespace {

// The updater's 256 and sizes whose page memory (the size cubed) is small enough to
// fuzz fast, odd, absent (0, negative) or too large for its 32-bit field (2000).
constexpr int kPageSizes[] = {256, 1, 2, 3, 4, 7, 8, 16, 17, 31, 32, 64, 100, 0, -1, 2000};
// The TOVA transfer's 256 and buffers that cut lines.
constexpr int kLineCapacities[] = {256, 1, 2, 11};

std::uint64_t MemorySize(int pageSize) {
    if (pageSize <= 0) {
        return 0;
    }
    const std::uint64_t size = std::uint64_t(pageSize) * pageSize * pageSize;
    return size >= (std::uint64_t{1} << 32) ? 0 : size;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The text's lines as the check sees them: split at LF, trailing CRs dropped.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// What the S2 records of a checked text put into memory, by address; false when a data
// record holds other characters than hex digits (their reading is not modelled here).
bool ExpectedMemory(const std::vector<std::string>& lines, std::map<std::int64_t, int>& bytes) {
    for (const std::string& line : lines) {
        if (line.compare(0, 2, "S2") != 0) {
            continue;
        }
        std::vector<int> fields;
        for (std::size_t i = 2; i + 1 < line.size(); i += 2) {
            const int high = HexDigit(line[i]);
            const int low = HexDigit(line[i + 1]);
            if (high < 0 || low < 0) {
                break;
            }
            fields.push_back(high * 16 + low);
        }
        if (fields.size() < 4) {
            return false;
        }
        const int count = fields[0];
        if (count > 4 && static_cast<int>(fields.size()) < count) {
            return false;
        }
        const std::int64_t address = std::int64_t{fields[1]} << 16 | fields[2] << 8 | fields[3];
        for (int n = 4; n < count; ++n) {
            bytes[address + n - 4] = fields[static_cast<std::size_t>(n)];
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int pageSize = kPageSizes[data[0] & 0x0F];
    const int capacity = kLineCapacities[(data[0] >> 4) & 0x03];
    const std::string original(reinterpret_cast<const char*>(data + 1), size - 1);
    // Exactly the text's bytes, without a terminator, so that a read past its end is seen.
    const auto textSize = static_cast<std::int32_t>(original.size());
    std::unique_ptr<char[]> text(new char[original.size()]);
    std::memcpy(text.get(), original.data(), original.size());

    FirmwareImage image(text.get(), textSize, pageSize);
    const int valid = image.Validate();
    FUZZ_CHECK(valid <= 0);
    const std::vector<std::string> lines = Lines(original);
    if (valid == 0) {
        FUZZ_CHECK(image.lineCount == static_cast<std::int32_t>(lines.size()));
        int dataRecords = 0;
        for (const std::string& line : lines) {
            FUZZ_CHECK(line.size() >= 2 && line[0] == 'S');
            FUZZ_CHECK(line.size() <= static_cast<std::size_t>(FirmwareImage::kMaxLineLength));
            dataRecords += line[1] == '2' ? 1 : 0;
        }
        FUZZ_CHECK(image.dataRecordCount == dataRecords);
    }

    // Record by record, as the M32C/87 transfer builds its page memory; every call moves
    // on by a line, so the calls are bounded by the line count.
    int parsed = 0;
    std::size_t calls = 0;
    while ((parsed = image.ParseNextRecord()) == 0) {
        FUZZ_CHECK(++calls <= lines.size());
    }
    const std::uint64_t memorySize = MemorySize(pageSize);
    FUZZ_CHECK((parsed < 0) == (memorySize == 0));
    if (parsed > 0) {
        FUZZ_CHECK(image.memory != nullptr && image.memorySize == memorySize);
        std::map<std::int64_t, int> expected;
        if (valid == 0 && ExpectedMemory(lines, expected)) {
            for (const auto& [address, byte] : expected) {
                const std::int64_t offset = address - image.baseAddress;
                FUZZ_CHECK(offset >= 0 && static_cast<std::uint64_t>(offset) < memorySize);
                FUZZ_CHECK(image.memory[offset] == byte);
            }
        }
        const std::vector<unsigned char> erasedPage(static_cast<std::size_t>(pageSize), 0xFF);
        int previousAddress = 0;
        for (int index = 0;; ++index) {
            int address = 0;
            const unsigned char* page = image.GetPage(index, address);
            if (page == nullptr) {
                break;
            }
            FUZZ_CHECK(page == image.memory + std::int64_t{index} * pageSize);
            FUZZ_CHECK(index == 0 || address == previousAddress + pageSize);
            FUZZ_CHECK(address + pageSize <= 0x1000000);
            previousAddress = address;
            const bool erased = std::memcmp(page, erasedPage.data(), erasedPage.size()) == 0;
            FUZZ_CHECK(image.PageHasData(page) == !erased);
        }
    }

    // Line by line, as the TOVA transfer reads them.
    std::vector<char> line(static_cast<std::size_t>(capacity) + 16, '\x7F');
    std::vector<std::string> read;
    for (bool restart = true;; restart = false) {
        const int length = image.ReadLine(line.data(), capacity, restart);
        FUZZ_CHECK(length >= 0 && length < capacity &&
                   line[static_cast<std::size_t>(length)] == '\0');
        // Nothing past the destination's capacity is touched.
        FUZZ_CHECK(line[static_cast<std::size_t>(capacity)] == '\x7F');
        if (length == 0) {
            break;
        }
        read.emplace_back(line.data(), static_cast<std::size_t>(length));
        FUZZ_CHECK(read.size() <= original.size());
    }
    // Of a checked text only checked records reach the instrument, and all its data records.
    if (valid == 0 && capacity == 256) {
        int dataRecords = 0;
        for (const std::string& sent : read) {
            FUZZ_CHECK(sent.size() >= 2 && sent[0] == 'S' && sent[1] >= '0' && sent[1] <= '9');
            FUZZ_CHECK(sent.size() <= static_cast<std::size_t>(FirmwareImage::kMaxLineLength));
            dataRecords += sent[1] == '2' ? 1 : 0;
        }
        FUZZ_CHECK(dataRecords == image.dataRecordCount);
    }
    return 0;
}

// The firmware image over any text: the check (held against a checker of its own, with
// and without the TOVA line limit), the page memory built record by record, every page,
// and every line as the TOVA transfer reads them.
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

// The text's lines as the check sees them: split at LF, the CR of a CR LF pair dropped;
// `loneCr` is set when a CR stands anywhere else.
std::vector<std::string> Lines(const std::string& text, bool& loneCr) {
    std::vector<std::string> lines;
    loneCr = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (lf != std::string::npos && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        loneCr = loneCr || line.find('\r') != std::string::npos;
        lines.push_back(line);
        start = lf == std::string::npos ? text.size() : lf + 1;
    }
    return lines;
}

// A second reading of what a whole, well-formed text is, written apart from the image's
// own check: every line a record of a known type made of hex digits whose count and
// checksum agree, S2 data inside the page memory, a header only first, an end record only
// last, a count only last or directly before the end record and equal to the data records
// before it, and an end or count record last. The data record count on success.
bool IndependentlyWhole(const std::vector<std::string>& lines, bool loneCr, int lineLimit,
                        std::uint64_t memorySize, int& dataRecords) {
    dataRecords = 0;
    if (loneCr) {
        return false;
    }
    std::int64_t base = -1;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (lineLimit != FirmwareImage::kNoLineLimit && line.size() > std::size_t(lineLimit)) {
            return false;
        }
        if (line.size() < 2 || line[0] != 'S') {
            return false;
        }
        const char type = line[1];
        const std::string known = "025689";
        if (known.find(type) == std::string::npos) {
            return false;
        }
        const std::size_t addressBytes = type == '2' || type == '6' || type == '8' ? 3 : 2;
        std::vector<int> bytes;
        if ((line.size() - 2) % 2 != 0) {
            return false;
        }
        for (std::size_t i = 2; i < line.size(); i += 2) {
            const int high = HexDigit(line[i]);
            const int low = HexDigit(line[i + 1]);
            if (high < 0 || low < 0) {
                return false;
            }
            bytes.push_back(high * 16 + low);
        }
        if (bytes.empty() || std::size_t(bytes[0]) < addressBytes + 1 ||
            bytes.size() != std::size_t(bytes[0]) + 1) {
            return false;
        }
        int sum = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
            sum += bytes[i];
        }
        if ((~sum & 0xFF) != bytes.back()) {
            return false;
        }
        std::int64_t address = 0;
        for (std::size_t i = 1; i <= addressBytes; ++i) {
            address = address * 256 + bytes[i];
        }
        const bool last = n + 1 == lines.size();
        const char nextType = last ? '\0' : lines[n + 1].size() > 1 ? lines[n + 1][1] : '?';
        switch (type) {
            case '0':
                if (n != 0) {
                    return false;
                }
                break;
            case '2': {
                ++dataRecords;
                if (base < 0) {
                    base = address / 256 * 256;
                }
                const std::int64_t end = address + bytes[0] - 4;
                if (address < base || std::uint64_t(end - base) > memorySize || end > 0x1000000) {
                    return false;
                }
                break;
            }
            case '5':
            case '6':
                if (address != dataRecords || !(last || nextType == '8' || nextType == '9')) {
                    return false;
                }
                break;
            default:  // the end records
                if (!last) {
                    return false;
                }
        }
    }
    return lines.empty() || std::string("5689").find(lines.back()[1]) != std::string::npos;
}

// What the S2 records of a checked text put into memory, by address.
std::map<std::int64_t, int> ExpectedMemory(const std::vector<std::string>& lines) {
    std::map<std::int64_t, int> bytes;
    for (const std::string& line : lines) {
        if (line.compare(0, 2, "S2") != 0) {
            continue;
        }
        std::vector<int> fields;
        for (std::size_t i = 2; i + 1 < line.size(); i += 2) {
            fields.push_back(HexDigit(line[i]) * 16 + HexDigit(line[i + 1]));
        }
        const int count = fields[0];
        const std::int64_t address = std::int64_t{fields[1]} << 16 | fields[2] << 8 | fields[3];
        for (int n = 4; n < count; ++n) {
            bytes[address + n - 4] = fields[static_cast<std::size_t>(n)];
        }
    }
    return bytes;
}

// Pages come in ascending order up to the top; a page without data is the one shared
// erased page, and a page with data holds what the records wrote there (`expected`, when
// the text was whole). A low image has tens of thousands of pages: this walk is the
// harness's own checking, so it carries no coverage callbacks, which would cost more than
// the image it checks and guide the fuzzer by nothing of the updater's.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void CheckEveryPage(const FirmwareImage& image, int pageSize,
                    const std::map<std::int64_t, int>* expected) {
    const std::vector<unsigned char> erasedPage(static_cast<std::size_t>(pageSize), 0xFF);
    const unsigned char* shared = nullptr;
    int previousAddress = 0;
    for (int index = 0;; ++index) {
        int address = 0;
        const unsigned char* page = image.GetPage(index, address);
        if (page == nullptr) {
            break;
        }
        FUZZ_CHECK(index == 0 || address == previousAddress + pageSize);
        FUZZ_CHECK(address + pageSize <= 0x1000000);
        previousAddress = address;
        if (page == shared) {
            continue;
        }
        if (!image.PageHasData(page)) {
            FUZZ_CHECK(std::memcmp(page, erasedPage.data(), erasedPage.size()) == 0);
            shared = page;
            continue;
        }
        FUZZ_CHECK(std::memcmp(page, erasedPage.data(), erasedPage.size()) != 0);
        for (int i = 0; i < pageSize; ++i) {
            const std::int64_t offset = std::int64_t{index} * pageSize + i;
            FUZZ_CHECK(page[i] == image.ByteAt(offset));
            if (expected != nullptr) {
                const auto found = expected->find(image.baseAddress + offset);
                FUZZ_CHECK(page[i] == (found == expected->end() ? 0xFF : found->second));
            }
        }
    }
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

    bool loneCr = false;
    const std::vector<std::string> lines = Lines(original, loneCr);
    const std::uint64_t memorySize = MemorySize(pageSize);
    // Both callers' checks: the TOVA transfer's line limit and page programming's none.
    int validFor[2] = {};
    const int limits[2] = {FirmwareImage::kMaxLineLength, FirmwareImage::kNoLineLimit};
    for (int n = 0; n < 2; ++n) {
        FirmwareImage checked(text.get(), textSize, pageSize);
        validFor[n] = checked.Validate(limits[n]);
        FUZZ_CHECK(validFor[n] <= 0);
        int dataRecords = 0;
        const bool whole = IndependentlyWhole(lines, loneCr, limits[n], memorySize, dataRecords);
        FUZZ_CHECK(whole == (validFor[n] == 0));
        if (whole) {
            FUZZ_CHECK(checked.lineCount == static_cast<std::int32_t>(lines.size()));
            FUZZ_CHECK(checked.dataRecordCount == dataRecords);
        } else {
            // The line named as at fault exists.
            FUZZ_CHECK(checked.lineCount >= 1 &&
                       checked.lineCount <= static_cast<std::int32_t>(lines.size()));
        }
    }
    const int valid = validFor[1];

    FirmwareImage image(text.get(), textSize, pageSize);
    FUZZ_CHECK(image.Validate(FirmwareImage::kNoLineLimit) == valid);
    // Record by record, as the M32C/87 transfer builds its page memory; every call moves
    // on by a line, so the calls are bounded by the line count.
    int parsed = 0;
    std::size_t calls = 0;
    while ((parsed = image.ParseNextRecord()) == 0) {
        FUZZ_CHECK(++calls <= lines.size());
    }
    FUZZ_CHECK((parsed < 0) == (memorySize == 0));
    FUZZ_CHECK(image.HasPageMemory() == (parsed > 0));
    if (parsed > 0) {
        FUZZ_CHECK(image.memorySize == memorySize);
        const std::map<std::int64_t, int> expected =
            valid == 0 ? ExpectedMemory(lines) : std::map<std::int64_t, int>();
        for (const auto& [address, byte] : expected) {
            const std::int64_t offset = address - image.baseAddress;
            FUZZ_CHECK(offset >= 0 && static_cast<std::uint64_t>(offset) < memorySize);
            FUZZ_CHECK(image.ByteAt(offset) == byte);
        }
        CheckEveryPage(image, pageSize, valid == 0 ? &expected : nullptr);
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
    if (validFor[0] == 0 && capacity == 256) {
        int dataRecords = 0;
        for (const std::string& sent : read) {
            FUZZ_CHECK(sent.size() >= 2 && sent[0] == 'S' && sent[1] >= '0' && sent[1] <= '9');
            FUZZ_CHECK(sent.size() <= static_cast<std::size_t>(FirmwareImage::kMaxLineLength));
            dataRecords += sent[1] == '2' ? 1 : 0;
        }
        FUZZ_CHECK(static_cast<std::int32_t>(read.size()) == static_cast<std::int32_t>(lines.size()));
        FUZZ_CHECK(dataRecords == image.dataRecordCount);
    }
    return 0;
}

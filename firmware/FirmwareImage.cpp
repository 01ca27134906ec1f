#include "FirmwareImage.h"

#include <cmath>
#include <cstring>
#include <new>

#include "HexPair.h"

namespace {

// One past the top of the 24-bit address space: the last page handed out ends here.
constexpr std::int64_t kAddressSpaceEnd = 0x1000000;
constexpr std::int64_t kLastPageAddress = 0xFFFF00;

// pageSize cubed, truncated; 0 when it does not fit the 32-bit field (no memory then).
std::uint32_t MemorySizeFor(std::int32_t pageSize) {
    const double size = std::pow(static_cast<double>(pageSize), 3.0);
    if (pageSize <= 0 || size >= 4294967296.0) {
        return 0;
    }
    return static_cast<std::uint32_t>(size);
}

// Two-character field at pos of a line that ends at end; characters past the line end
// read as a string terminator, as a field copied out of a short line would.
std::uint8_t Field(const char* text, std::int32_t pos, std::int32_t end) {
    if (pos + 2 <= end) {
        return hex_pair::Read(text[pos], text[pos + 1]);
    }
    return hex_pair::Read(pos < end ? text[pos] : '\0', '\0');
}

std::int64_t RecordAddress(const char* text, std::int32_t start, std::int32_t end) {
    return Field(text, start + 4, end) * 65536 + Field(text, start + 6, end) * 256 +
           Field(text, start + 8, end);
}

}  // namespace

FirmwareImage::FirmwareImage(char* sRecordText, std::int32_t sRecordTextSize,
                             std::int32_t bytesPerPage)
    : text(sRecordText),
      textSize(sRecordTextSize),
      memorySize(MemorySizeFor(bytesPerPage)),
      pageSize(bytesPerPage) {}

FirmwareImage::~FirmwareImage() = default;

std::int32_t FirmwareImage::LineEnd(std::int32_t from) const {
    const void* lf = std::memchr(text + from, '\n', static_cast<std::size_t>(textSize - from));
    return lf ? static_cast<std::int32_t>(static_cast<const char*>(lf) - text) : textSize;
}

int FirmwareImage::CheckDataRecord(std::int32_t start, std::int32_t end, bool& baseSet,
                                   std::int64_t& base) const {
    const int count = Field(text, start + 2, end);
    // The characters must cover the address, every data byte and the checksum, or the
    // parser would take the next line's characters as data.
    const std::int32_t needed = 4 + 2 * (count < 4 ? 4 : count);
    if (end - start < needed) {
        return kShortRecord;
    }
    const std::int64_t address = RecordAddress(text, start, end);
    if (!baseSet) {
        base = address & ~std::int64_t{0xFF};
        baseSet = true;
    }
    if (address < base) {
        return kBelowBase;
    }
    const std::int64_t dataEnd = address + (count > 4 ? count - 4 : 0);
    if (dataEnd - base > memorySize || dataEnd > kAddressSpaceEnd) {
        return kBeyondMemory;
    }
    return 0;
}

int FirmwareImage::Validate() {
    lineCount = 0;
    dataRecordCount = 0;
    bool baseSet = false;
    std::int64_t base = 0;
    std::int32_t i = 0;
    while (i < textSize) {
        ++lineCount;
        if (text[i] != 'S') {
            return kNotSRecord;
        }
        const char type = i + 1 < textSize ? text[i + 1] : '\0';
        if (type != '0' && type != '2' && type != '8' && type != '9') {
            return kUnsupportedType;
        }
        const std::int32_t lineEnd = LineEnd(i);
        std::int32_t contentEnd = lineEnd;
        while (contentEnd > i && text[contentEnd - 1] == '\r') {
            --contentEnd;
        }
        if (contentEnd - i > kMaxLineLength) {
            return kLineTooLong;
        }
        if (type == '2') {
            ++dataRecordCount;
            const int result = CheckDataRecord(i, contentEnd, baseSet, base);
            if (result != 0) {
                return result;
            }
        }
        i = lineEnd < textSize ? lineEnd + 1 : textSize;
    }
    return 0;
}

int FirmwareImage::ParseNextRecord() {
    if (memory == nullptr) {
        memorySize = MemorySizeFor(pageSize);
        if (memorySize == 0) {
            return -1;
        }
        storage.reset(new (std::nothrow) unsigned char[memorySize]);
        if (!storage) {
            return -1;
        }
        memory = storage.get();
        std::memset(memory, 0xFF, memorySize);
        cursor = 0;
    }
    if (cursor >= textSize) {
        return 1;
    }
    const std::int32_t start = cursor;
    const std::int32_t end = LineEnd(start);
    cursor = end < textSize ? end + 1 : textSize;
    if (text[start] != 'S' || start + 1 >= textSize || text[start + 1] != '2') {
        return 0;
    }

    const int count = Field(text, start + 2, end);
    const std::int64_t address = RecordAddress(text, start, end);
    if (!baseAddressSet) {
        baseAddress = static_cast<std::int32_t>(address & ~std::int64_t{0xFF});
        baseAddressSet = true;
    }
    // Validate rejects records outside the memory; the bounds check still guards a
    // caller that skipped it.
    std::int64_t offset = address - baseAddress;
    std::int32_t pos = start + 10;
    for (int n = 4; n < count; ++n, ++offset, pos += 2) {
        const std::uint8_t byte = Field(text, pos, end);
        if (offset >= 0 && offset < memorySize) {
            memory[offset] = byte;
        }
    }
    return cursor >= textSize ? 1 : 0;
}

int FirmwareImage::ReadLine(char* destination, int capacity, bool restart) {
    if (restart) {
        cursor = 0;
    }
    if (destination == nullptr || capacity <= 0) {
        return 0;
    }
    int copied = 0;
    while (cursor < textSize && text[cursor] != '\r' && text[cursor] != '\n') {
        // A line longer than the destination is cut; its rest is passed over.
        if (copied < capacity - 1) {
            destination[copied++] = text[cursor];
        }
        ++cursor;
    }
    while (cursor < textSize && (text[cursor] == '\r' || text[cursor] == '\n')) {
        ++cursor;
    }
    destination[copied] = '\0';
    return copied;
}

unsigned char* FirmwareImage::GetPage(int index, int& address) {
    const std::int64_t pageAddress = std::int64_t{baseAddress} + std::int64_t{index} * pageSize;
    address = static_cast<int>(pageAddress);
    if (pageAddress > kLastPageAddress || memory == nullptr || index < 0) {
        return nullptr;
    }
    const std::int64_t offset = std::int64_t{index} * pageSize;
    if (offset + pageSize > memorySize) {
        return nullptr;
    }
    return memory + offset;
}

bool FirmwareImage::PageHasData(const unsigned char* page) const {
    if (page == nullptr) {
        return false;
    }
    unsigned char all = 0xFF;
    for (std::int32_t i = 0; i < pageSize; ++i) {
        all &= page[i];
    }
    return all != 0xFF;
}

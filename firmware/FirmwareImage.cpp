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

// Address bytes of the accepted record types; 0 for every other type. S5 carries the
// number of S2 records before it in its 16-bit address field, S6 (written instead of S5
// above 65535 records) in its 24-bit one.
int AddressBytes(char type) {
    switch (type) {
        case '0':
        case '5':
        case '9':
            return 2;
        case '2':
        case '6':
        case '8':
            return 3;
        default:
            return 0;
    }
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

// Every character after the type is a hex digit, their number is what the count says,
// and the checksum is the one's complement of the low byte of the sum of the count,
// address and data bytes. The record's address is stored in `address`.
int FirmwareImage::CheckRecord(std::int32_t start, std::int32_t end, std::int64_t& address) const {
    const int addressBytes = AddressBytes(text[start + 1]);
    unsigned sum = 0;
    unsigned lastByte = 0;
    address = 0;
    bool badDigit = false;
    std::int32_t pos = start + 2;
    for (int index = 0; pos + 1 < end; pos += 2, ++index) {
        const int high = hex_pair::kDigitValue[static_cast<unsigned char>(text[pos])];
        const int low = hex_pair::kDigitValue[static_cast<unsigned char>(text[pos + 1])];
        badDigit |= (high | low) < 0;
        lastByte = (static_cast<unsigned>(high) << 4 | static_cast<unsigned>(low)) & 0xFFu;
        sum += lastByte;
        if (index >= 1 && index <= addressBytes) {
            address = address << 8 | lastByte;
        }
    }
    if (pos < end) {
        badDigit |= hex_pair::kDigitValue[static_cast<unsigned char>(text[pos])] < 0;
    }
    if (badDigit) {
        return kBadHexDigit;
    }
    const std::int32_t digits = end - (start + 2);
    if (digits < 2) {
        return kRecordLength;
    }
    const int count = hex_pair::Read(text[start + 2], text[start + 3]);
    if (count < addressBytes + 1 || digits != 2 * (count + 1)) {
        return kRecordLength;
    }
    // The checksum byte itself was added to the sum as well.
    const unsigned expected = ~(sum - lastByte) & 0xFFu;
    return lastByte == expected ? 0 : kBadChecksum;
}

int FirmwareImage::CheckDataRecord(std::int32_t start, std::int32_t end, std::int64_t address,
                                   bool& baseSet, std::int64_t& base) const {
    const int count = Field(text, start + 2, end);
    if (!baseSet) {
        base = address & ~std::int64_t{0xFF};
        baseSet = true;
    }
    if (address < base) {
        return kBelowBase;
    }
    const std::int64_t dataEnd = address + (count - 4);
    if (dataEnd - base > memorySize || dataEnd > kAddressSpaceEnd) {
        return kBeyondMemory;
    }
    return 0;
}

int FirmwareImage::Validate(int maxLineLength) {
    lineCount = 0;
    dataRecordCount = 0;
    bool baseSet = false;
    std::int64_t base = 0;
    char lastType = '\0';
    std::int32_t i = 0;
    while (i < textSize) {
        ++lineCount;
        if (text[i] != 'S') {
            return kNotSRecord;
        }
        const char type = i + 1 < textSize ? text[i + 1] : '\0';
        if (AddressBytes(type) == 0) {
            return kUnsupportedType;
        }
        const std::int32_t lineEnd = LineEnd(i);
        // Only the CR of a CR LF pair ends a line; a CR elsewhere would hide the records
        // behind it from a reader that looks for LF alone.
        const std::int32_t contentEnd =
            lineEnd < textSize && text[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
        if (std::memchr(text + i, '\r', static_cast<std::size_t>(contentEnd - i)) != nullptr) {
            return kLoneCarriageReturn;
        }
        if (maxLineLength != kNoLineLimit && contentEnd - i > maxLineLength) {
            return kLineTooLong;
        }
        std::int64_t address = 0;
        int result = CheckRecord(i, contentEnd, address);
        if (result == 0 && type == '2') {
            ++dataRecordCount;
            result = CheckDataRecord(i, contentEnd, address, baseSet, base);
        } else if (result == 0 && (type == '5' || type == '6') && address != dataRecordCount) {
            result = kCountMismatch;
        }
        if (result != 0) {
            return result;
        }
        const std::int32_t next = lineEnd < textSize ? lineEnd + 1 : textSize;
        // The record that follows decides whether a header, count or end record stands in
        // its place; a following line that is no record at all is reported as such.
        const bool recordFollows = next < textSize && text[next] == 'S';
        const char nextType = recordFollows && next + 1 < textSize ? text[next + 1] : '\0';
        if (type == '0' && lineCount > 1) {
            return kHeaderNotFirst;
        }
        if ((type == '8' || type == '9') && recordFollows) {
            return kEndNotLast;
        }
        if ((type == '5' || type == '6') && recordFollows && nextType != '8' && nextType != '9') {
            return kCountNotBeforeEnd;
        }
        lastType = type;
        i = next;
    }
    // A text cut at a line end (a partial download) would otherwise look whole; a count
    // that matches the data records proves it whole as well as an end record does.
    if (lineCount > 0 && lastType != '8' && lastType != '9' && lastType != '5' &&
        lastType != '6') {
        return kNoEndRecord;
    }
    return 0;
}

int FirmwareImage::ParseNextRecord() {
    if (!erasedPage) {
        memorySize = MemorySizeFor(pageSize);
        if (memorySize == 0) {
            return -1;
        }
        const std::uint32_t pages = memorySize / static_cast<std::uint32_t>(pageSize);
        try {
            pageGroups.resize((pages + kPagesPerGroup - 1) / kPagesPerGroup);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        erasedPage.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(pageSize)]);
        if (!erasedPage) {
            return -1;
        }
        std::memset(erasedPage.get(), 0xFF, static_cast<std::size_t>(pageSize));
        pageCount = pages;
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
            unsigned char* page = WritablePage(offset);
            if (page == nullptr) {
                return -1;
            }
            page[offset % pageSize] = byte;
        }
    }
    return cursor >= textSize ? 1 : 0;
}

unsigned char* FirmwareImage::WritablePage(std::int64_t offset) {
    const auto index = static_cast<std::uint32_t>(offset / pageSize);
    std::unique_ptr<PageGroup>& group = pageGroups[index / kPagesPerGroup];
    if (!group) {
        group.reset(new (std::nothrow) std::unique_ptr<unsigned char[]>[kPagesPerGroup]());
        if (!group) {
            return nullptr;
        }
    }
    std::unique_ptr<unsigned char[]>& page = group[index % kPagesPerGroup];
    if (!page) {
        page.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(pageSize)]);
        if (page) {
            std::memset(page.get(), 0xFF, static_cast<std::size_t>(pageSize));
        }
    }
    return page.get();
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

const unsigned char* FirmwareImage::GetPage(int index, int& address) const {
    const std::int64_t pageAddress = std::int64_t{baseAddress} + std::int64_t{index} * pageSize;
    address = static_cast<int>(pageAddress);
    // A negative index is a large unsigned one.
    if (static_cast<std::uint32_t>(index) >= pageCount || pageAddress > kLastPageAddress) {
        return nullptr;
    }
    const auto at = static_cast<std::uint32_t>(index);
    const std::unique_ptr<PageGroup>& group = pageGroups[at / kPagesPerGroup];
    const unsigned char* page = group ? group[at % kPagesPerGroup].get() : nullptr;
    return page != nullptr ? page : erasedPage.get();
}

std::uint8_t FirmwareImage::ByteAt(std::int64_t offset) const {
    if (offset < 0 || offset >= std::int64_t{pageCount} * pageSize) {
        return 0xFF;
    }
    const auto index = static_cast<std::uint32_t>(offset / pageSize);
    const std::unique_ptr<PageGroup>& group = pageGroups[index / kPagesPerGroup];
    const unsigned char* page = group ? group[index % kPagesPerGroup].get() : nullptr;
    return page != nullptr ? page[offset % pageSize] : 0xFF;
}

bool FirmwareImage::PageHasData(const unsigned char* page) const {
    if (page == nullptr || page == erasedPage.get()) {
        return false;
    }
    unsigned char all = 0xFF;
    for (std::int32_t i = 0; i < pageSize; ++i) {
        all &= page[i];
    }
    return all != 0xFF;
}

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "UnitType.h"

// The checked S-record text, served line by line (TOVA) or as a page memory of the
// 24-bit address space (M32C/87). The text is not owned and must outlive the image.
class FirmwareImage {
public:
    // Negative results of Validate beyond the two basic ones: each names a text that
    // would otherwise erase the instrument and then fail or write a corrupt firmware.
    static constexpr int kNotSRecord = -2;          // a line does not begin with 'S'
    static constexpr int kUnsupportedType = -1;     // S1, S3, S4, S7, ...
    static constexpr int kBelowBase = -3;           // S2 data below the first record's page
    static constexpr int kBeyondMemory = -4;        // S2 data past the top of the page memory
    static constexpr int kLineTooLong = -5;         // a line longer than the caller's limit
    static constexpr int kRecordLength = -6;        // characters disagree with the count
    static constexpr int kBadHexDigit = -7;         // count, address, data or checksum
    static constexpr int kBadChecksum = -8;         // checksum does not match the bytes
    static constexpr int kLoneCarriageReturn = -9;  // a CR not directly before an LF
    static constexpr int kNoEndRecord = -10;  // the last record is neither S8, S9 nor a count
    static constexpr int kCountMismatch = -11;  // an S5 or S6 record disagrees with the S2 count
    // The record order: a type digit damaged by one bit keeps its checksum, so a data
    // record turned header or end record shows only by its place in the text.
    static constexpr int kHeaderNotFirst = -12;     // an S0 after the first record
    static constexpr int kEndNotLast = -13;         // an S8 or S9 with records after it
    static constexpr int kCountNotBeforeEnd = -14;  // an S5 or S6 followed by anything but the end
    // The longest line that ReadLine's callers can take (a 256-byte buffer); a text
    // served as page memory has no limit of its own beyond the record format's.
    static constexpr int kMaxLineLength = 255;
    static constexpr int kNoLineLimit = 0;
    // TOVA lines pass through ReadLine's buffer; page programming has no line limit.
    static constexpr int LineLimitFor(UnitType unit) {
        return unit == TOVA ? kMaxLineLength : kNoLineLimit;
    }

    FirmwareImage(char* text, std::int32_t textSize, std::int32_t pageSize);
    ~FirmwareImage();
    FirmwareImage(const FirmwareImage&) = delete;
    FirmwareImage& operator=(const FirmwareImage&) = delete;

    // Checks every record (hex digits, length, checksum, address range) and their order:
    // a header only first, one end record and it last, at most one count and directly
    // before the end. A text without an end record passes when it ends with a count that
    // matches its data records. Lines longer than maxLineLength are refused unless it is
    // kNoLineLimit. On a failure lineCount is the number of the line at fault.
    int Validate(int maxLineLength = kMaxLineLength);
    int ParseNextRecord();
    // Copies the next line without its line end into destination, which holds
    // `capacity` bytes; never writes past it.
    int ReadLine(char* destination, int capacity, bool restart);
    // The page of `pageSize` bytes at `baseAddress` + index * pageSize, or null past the
    // top page or before ParseNextRecord. Pages that no record wrote are all one shared
    // erased page: the pointer is for reading only.
    const unsigned char* GetPage(int index, int& address) const;
    bool PageHasData(const unsigned char* page) const;
    // The page memory's byte at `offset` from baseAddress: 0xFF where nothing was written.
    std::uint8_t ByteAt(std::int64_t offset) const;
    // True once ParseNextRecord has set the page memory up.
    bool HasPageMemory() const { return erasedPage != nullptr; }

    char* text;
    std::int32_t textSize;
    std::int32_t lineCount = 0;
    // S2 records that Validate examined: a text without any holds no firmware.
    std::int32_t dataRecordCount = 0;
    std::int32_t cursor = 0;
    std::uint32_t memorySize;
    std::int32_t pageSize;
    std::int32_t baseAddress = 0;
    bool baseAddressSet = false;

private:
    std::int32_t LineEnd(std::int32_t from) const;
    int CheckRecord(std::int32_t start, std::int32_t end, std::int64_t& address) const;
    int CheckDataRecord(std::int32_t start, std::int32_t end, std::int64_t address, bool& baseSet,
                        std::int64_t& base) const;

    // The page that holds `offset`, allocated (erased) when it is written first; null
    // when it cannot be had.
    unsigned char* WritablePage(std::int64_t offset);

    // The page memory follows the firmware: 16 MiB of address space, of which a firmware
    // fills a few hundred KiB, so a page is allocated when a record first writes into it
    // and every other page is the one erased page. The page table has two levels, so that
    // a small firmware does not pay for a table of the whole address space either.
    static constexpr std::uint32_t kPagesPerGroup = 256;
    using PageGroup = std::unique_ptr<unsigned char[]>[];
    std::vector<std::unique_ptr<PageGroup>> pageGroups;
    std::uint32_t pageCount = 0;
    std::unique_ptr<unsigned char[]> erasedPage;
};

/*
 * Builds deterministic S-record text. LayoutOf picks the header, start address and end limit for
 * the family. GenerateFirmware works out each record's data size and the gap after it, either from
 * a line count (optionally with an exact character count) or from a page count, and moves the
 * start down when the data would pass the limit. RecordWriter then emits an S0 header, S2 data
 * records filled by a seeded xorshift generator, the vector records when the layout has them, and
 * an S8 end record. The same options always give the same text.
 */
#include "FirmwareGenerator.h"

#include <stdexcept>
#include <vector>

namespace firmware_tools {
namespace {

// Nine 4-byte vectors from here end exactly at kAddressSpaceEnd: 0xFFFFDC + 36 = 0x1000000.
constexpr std::uint32_t kVectorTable = 0xFFFFDC;
constexpr int kVectorCount = 9;
constexpr std::uint32_t kAddressSpaceEnd = 0x1000000;
constexpr int kBytesPerRecord = 16;
constexpr int kMaxBytesPerRecord = 64;
// Every 1024th data record is followed by the next gap of kGaps, in turn.
constexpr int kRecordsBetweenGaps = 1024;
// Gaps of whole pages and of odd sizes, so that blank pages and half-filled pages occur.
constexpr std::uint32_t kGaps[] = {0x0800, 0x0013, 0x1000, 0x00A0, 0x0300};
// In page mode, the last record of every eighth page is followed by one blank page.
constexpr int kPagesBetweenBlankPages = 8;
constexpr std::uint32_t kPageSize = 256;

// Uppercase digits, as written into every record.
const char* HexDigits = "0123456789ABCDEF";

// Collects records as text, one line each, ended with LF or CR LF.
class RecordWriter {
public:
    explicit RecordWriter(bool crlf) : lineEnd(crlf ? "\r\n" : "\n") {}

    void Record(char type, std::uint32_t address, int addressBytes,
                const std::vector<std::uint8_t>& data) {
        // The count byte covers the address, the data and the checksum. An S8 record with 3
        // address bytes and no data has count 4.
        const int count = addressBytes + static_cast<int>(data.size()) + 1;
        unsigned sum = static_cast<unsigned>(count);
        text += 'S';
        text += type;
        Byte(static_cast<std::uint8_t>(count));
        // The address is written big-endian, from the most significant of addressBytes bytes down.
        for (int shift = 8 * (addressBytes - 1); shift >= 0; shift -= 8) {
            const auto byte = static_cast<std::uint8_t>(address >> shift);
            sum += byte;
            Byte(byte);
        }
        for (std::uint8_t byte : data) {
            sum += byte;
            Byte(byte);
        }
        // The checksum is the ones' complement of the low byte of the sum of count, address and
        // data bytes.
        Byte(static_cast<std::uint8_t>(~sum));
        text += lineEnd;
    }

    std::string text;

private:
    void Byte(std::uint8_t value) {
        text += HexDigits[value >> 4];
        text += HexDigits[value & 0xF];
    }

    std::string lineEnd;
};

class Random {
public:
    // xorshift stays at 0 forever from a zero state, so seed 0 is replaced by 1.
    explicit Random(std::uint32_t seed) : state(seed != 0 ? seed : 1) {}
    std::uint8_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top byte of the 32-bit state becomes the output byte.
        return static_cast<std::uint8_t>(state >> 24);
    }

private:
    std::uint32_t state;
};

struct Layout {
    const char* header;
    std::uint32_t start;
    std::uint32_t limit;  // data must end here
    bool vectors;
};

// Mero falls out of the switch to the return below, as does any value other than Selk and Tova.
Layout LayoutOf(Family family) {
    switch (family) {
        case Family::Selk:
            return {"SELK V2.11 demo", 0xFB0000, kVectorTable, true};
        case Family::Tova:
            return {"TOVA V1.40 demo", 0x020000, kAddressSpaceEnd, false};
        case Family::Mero:
            break;
    }
    return {"MERO V5.03b demo", 0xFB0000, kVectorTable, true};
}

// Fixed vectors: handler addresses in the data, the ID code in the top byte of seven.
std::vector<std::vector<std::uint8_t>> VectorRecords(std::uint32_t handlerBase) {
    std::vector<std::vector<std::uint8_t>> records;
    int id = 0;
    for (int v = 0; v < kVectorCount; ++v) {
        const std::uint32_t address = kVectorTable + 4 * static_cast<std::uint32_t>(v);
        const std::uint32_t handler = handlerBase + 0x40 * static_cast<std::uint32_t>(v);
        std::uint8_t top = 0x00;
        // Vector addresses plus 3 run DF, E3, E7, ... FF in the low byte. These match kIdAddress
        // in order except E7 and FF, so exactly seven vectors carry an ID byte and two carry 0.
        if (id < 7 && kIdAddress[id] == address + 3) {
            top = kIdCode[id++];
        }
        records.push_back({static_cast<std::uint8_t>(handler),
                           static_cast<std::uint8_t>(handler >> 8),
                           static_cast<std::uint8_t>(handler >> 16), top});
    }
    return records;
}

// Length of one record line with `dataBytes` bytes and a 24-bit address.
long long LineLength(int dataBytes, bool crlf) {
    // The 12 characters are "S2", two count digits, six address digits and two checksum digits.
    // With 16 bytes and CR LF the line is 12 + 32 + 2 = 46.
    return 12 + 2LL * dataBytes + (crlf ? 2 : 1);
}

}  // namespace

GeneratorOptions BuiltInFirmwareOptions() {
    GeneratorOptions options;
    options.family = Family::Mero;
    options.lines = 17452;
    options.characters = 802662;
    options.crlf = true;
    return options;
}

bool ParseFamily(const std::string& name, Family& family) {
    if (name == "mero") {
        family = Family::Mero;
    } else if (name == "selk") {
        family = Family::Selk;
    } else if (name == "tova") {
        family = Family::Tova;
    } else {
        return false;
    }
    return true;
}

std::string GenerateFirmware(const GeneratorOptions& options) {
    const Layout layout = LayoutOf(options.family);
    const std::string header = layout.header;
    const std::vector<std::uint8_t> headerBytes(header.begin(), header.end());
    // The header and end record, plus the nine vector records when there are vectors.
    const int fixedLines = 2 + (layout.vectors ? kVectorCount : 0);
    // The S0 header has a 2-byte address, so its line is 2 characters shorter than LineLength
    // counts.
    const long long fixedCharacters =
        (LineLength(static_cast<int>(headerBytes.size()), options.crlf) - 2) +
        (layout.vectors ? kVectorCount * LineLength(4, options.crlf) : 0) +
        LineLength(0, options.crlf);

    // Data bytes per record and the gap (0 for none) after each record.
    std::vector<int> sizes;
    std::vector<std::uint32_t> gaps;
    if (options.lines > 0) {
        const int dataLines = options.lines - fixedLines;
        if (dataLines < 1) {
            throw std::invalid_argument("at least " + std::to_string(fixedLines + 1) +
                                        " lines are needed");
        }
        // Without a character count, every data record holds kBytesPerRecord bytes.
        long long total = static_cast<long long>(kBytesPerRecord) * dataLines;
        if (options.characters > 0) {
            // Characters left for data hex digits once the fixed lines and each data line's
            // overhead are taken off. They must be even and give 1 to 64 bytes per record. For the
            // built-in options: fixed characters are 44 + 198 + 14 = 256, and 17441 data lines
            // each take 14, leaving 558232 characters, that is 279116 bytes.
            const long long rest =
                options.characters - fixedCharacters - LineLength(0, options.crlf) * dataLines;
            if (rest % 2 != 0 || rest / 2 < dataLines ||
                rest / 2 > static_cast<long long>(kMaxBytesPerRecord) * dataLines) {
                throw std::invalid_argument("no record sizes give exactly " +
                                            std::to_string(options.characters) + " characters");
            }
            total = rest / 2;
        }
        // Spread the remainder evenly, so that some records cross page boundaries.
        const long long base = total / dataLines;
        const long long extra = total % dataLines;
        for (long long i = 0; i < dataLines; ++i) {
            // Record i gets an extra byte when floor(i * extra / dataLines) steps up, so exactly
            // `extra` records are longer and they are spread out. In the built-in case that is 16
            // bytes each, with 60 records of 17.
            const bool longer = (i + 1) * extra / dataLines != i * extra / dataLines;
            sizes.push_back(static_cast<int>(base + (longer ? 1 : 0)));
            const bool gap = (i + 1) % kRecordsBetweenGaps == 0;
            gaps.push_back(gap ? kGaps[(i / kRecordsBetweenGaps) % std::size(kGaps)] : 0);
        }
    } else if (options.pages > 0) {
        // 256 / 16 gives 16 records of 16 bytes per page.
        const int recordsPerPage = static_cast<int>(kPageSize) / kBytesPerRecord;
        for (int page = 0; page < options.pages; ++page) {
            for (int r = 0; r < recordsPerPage; ++r) {
                sizes.push_back(kBytesPerRecord);
                const bool blankPage =
                    r == recordsPerPage - 1 && (page + 1) % kPagesBetweenBlankPages == 0;
                gaps.push_back(blankPage ? kPageSize : 0);
            }
        }
    } else {
        throw std::invalid_argument("give a number of lines or of pages");
    }

    // The address range from start to the end of the last gap.
    long long span = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        span += sizes[i] + gaps[i];
    }
    long long start = layout.start;
    if (start + span > layout.limit) {
        // The start moves down so the data ends at or below the limit, rounded down to a 64 KiB
        // boundary. A span of 0x60000 under limit 0xFFFFDC gives 0xF9FFDC & ~0xFFFF = 0xF90000.
        start = (static_cast<long long>(layout.limit) - span) & ~0xFFFFLL;
    }
    // Negative only when the span alone is larger than the limit.
    if (start < 0) {
        throw std::invalid_argument("the data does not fit into the address space");
    }

    RecordWriter writer(options.crlf);
    writer.Record('0', 0, 2, headerBytes);
    Random random(options.seed);
    auto address = static_cast<std::uint32_t>(start);
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        data.resize(static_cast<std::size_t>(sizes[i]));
        for (std::uint8_t& byte : data) {
            byte = random.Next();
        }
        writer.Record('2', address, 3, data);
        // The next record starts after this record's data and the gap that follows it.
        address += static_cast<std::uint32_t>(sizes[i]) + gaps[i];
    }
    if (layout.vectors) {
        std::uint32_t vector = kVectorTable;
        // The handlers point into the data, counted from its final start.
        for (const auto& record : VectorRecords(static_cast<std::uint32_t>(start))) {
            writer.Record('2', vector, 3, record);
            vector += 4;
        }
    }
    // The end record carries the start address of the data.
    writer.Record('8', static_cast<std::uint32_t>(start), 3, {});
    return writer.text;
}

}  // namespace firmware_tools

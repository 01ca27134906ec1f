/*
 * Tests FirmwareImage, which checks an S-record text and turns it into page memory. Validate walks
 * the whole text once and returns 0 or the first error code, leaving lineCount at the line it
 * reached and dataRecordCount at the number of S2 lines. ParseNextRecord then reads one record per
 * call, returning 0 while records remain and 1 at the end, and writes S2 data into pages counted
 * from the first S2 record's page. GetPage and PageHasData walk those pages in ascending order,
 * and ReadLine splits the text into lines by itself. Several tests parse without heeding Validate
 * to show that the parser stays inside both the text and the memory.
 */
#include "FirmwareImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "TestFirmware.h"

namespace {

constexpr int kPage = 256;

// The text in a buffer of exactly its length, so that the sanitizer sees any read past it.
struct Image {
    // buffer is declared before image, so it is built first and image receives a pointer into it;
    // an empty text passes nullptr rather than a pointer to no storage.
    explicit Image(const std::string& content, int pageSize = kPage)
        : buffer(content.begin(), content.end()),
          image(buffer.empty() ? nullptr : buffer.data(), static_cast<std::int32_t>(buffer.size()),
                pageSize) {}

    // Runs ParseNextRecord to its end and returns the results of its calls.
    std::vector<int> ParseAll() {
        std::vector<int> results;
        int result = 0;
        // The do-while also records the first nonzero result, so the last element is 1 at the end
        // or -1 when no page memory could be had.
        do {
            result = image.ParseNextRecord();
            results.push_back(result);
        } while (result == 0);
        return results;
    }

    unsigned char At(std::int64_t address) const {
        // Turns an absolute address into an offset from baseAddress; this is meaningful only after
        // parsing has set the base.
        return image.ByteAt(address - image.baseAddress);
    }

    std::vector<char> buffer;
    FirmwareImage image;
};

using test_firmware::Record;

// Checked against srec_cat, which accepts exactly these records.
const std::string kS0 = "S0030000FC";
// Count 05 covers three address bytes, one data byte and the checksum; 05+0F+80+10+11 = 0xB5,
// whose complement is 0x4A.
const std::string kData = "S2050F8010114A";
// Count 04 with a 24-bit address and no data; the complement of 0x04 is 0xFB.
const std::string kEnd = "S804000000FB";

// Takes the text by value, so each case gets its own altered copy.
std::string Replace(std::string text, std::size_t at, char c) {
    text[at] = c;
    return text;
}

struct ValidateCase {
    std::string name;
    std::string text;
    int result;
    // The line Validate has reached when it returns, so a failing case also pins down the line it
    // failed on.
    int lineCount;
};

void ExpectValidate(const std::vector<ValidateCase>& cases,
                    int maxLineLength = FirmwareImage::kMaxLineLength) {
    for (const auto& c : cases) {
        Image fixture(c.text);
        // Each case gets its own fixture, so one text cannot affect the next.
        EXPECT_EQ(fixture.image.Validate(maxLineLength), c.result) << c.name;
        EXPECT_EQ(fixture.image.lineCount, c.lineCount) << c.name;
    }
}

TEST(FirmwareImageValidateTest, LineStartsTypesAndLineEnds) {
    // S9 is accepted as an end record alongside S8.
    const std::string s9 = "S9030000FC";
    ExpectValidate({
        {"empty", "", 0, 0},
        {"header, data and end", kS0 + "\r\n" + kData + "\r\n" + kEnd + "\r\n", 0, 3},
        {"no final line end", kS0 + "\n" + kData + "\n" + s9, 0, 3},
        {"LF only", kS0 + "\n" + kData + "\n" + kEnd + "\n", 0, 3},
        {"lower-case digits", "S2050f8010114a\n" + kEnd, 0, 2},
        {"second CR LF at the end", kS0 + "\r\n" + s9 + "\r\n\r\n", FirmwareImage::kNotSRecord, 3},
        {"trailing blank", kS0 + "\r\n ", FirmwareImage::kNotSRecord, 2},
        {"trailing tab", kS0 + "\r\n\t", FirmwareImage::kNotSRecord, 2},
        {"end-of-file mark", kS0 + "\r\n\x1A", FirmwareImage::kNotSRecord, 2},
        {"lower-case s", "s0030000FC\n", FirmwareImage::kNotSRecord, 1},
        {"S1 line", kS0 + "\n" + Record('1', 0) + "\n", FirmwareImage::kUnsupportedType, 2},
        {"S3 line", Record('3', 0, {0}) + "\n", FirmwareImage::kUnsupportedType, 1},
        {"S4 line", "S4030000FC\n", FirmwareImage::kUnsupportedType, 1},
        {"S7 line", Record('7', 0) + "\n", FirmwareImage::kUnsupportedType, 1},
        {"lone S at the end", kS0 + "\nS", FirmwareImage::kUnsupportedType, 2},
        // A reader that looks for LF alone would see one line and program its first record.
        {"CR-separated lines", kS0 + "\r" + kData + "\r" + kEnd + "\r",
         FirmwareImage::kLoneCarriageReturn, 1},
        {"CR at the very end", kData + "\n" + kEnd + "\r", FirmwareImage::kLoneCarriageReturn, 2},
        {"CR CR LF", kData + "\r\r\n" + kEnd, FirmwareImage::kLoneCarriageReturn, 1},
        {"CR inside a record", "S2050F80\r10114A\n" + kEnd, FirmwareImage::kLoneCarriageReturn, 1},
    });
}

TEST(FirmwareImageValidateTest, TheTextMustBeWhole) {
    // Sixteen bytes above kData's address, for the count cases that need two data records.
    const std::string data2 = Record('2', 0x0F8020, {0x22});
    ExpectValidate({
        {"cut at a line end", kS0 + "\r\n" + kData + "\r\n", FirmwareImage::kNoEndRecord, 2},
        {"cut without a line end", kS0 + "\n" + kData, FirmwareImage::kNoEndRecord, 2},
        {"header only", kS0 + "\n", FirmwareImage::kNoEndRecord, 1},
        {"data after the end record", kData + "\n" + kEnd + "\n" + data2 + "\n",
         FirmwareImage::kEndNotLast, 2},
        {"S9 end record", kData + "\n" + "S9030000FC\n", 0, 2},
        {"count agrees", kS0 + "\n" + kData + "\n" + data2 + "\n" + Record('5', 2) + "\n" + kEnd, 0,
         5},
        {"count before the data", Record('5', 0) + "\n" + kData + "\n" + kEnd,
         FirmwareImage::kCountNotBeforeEnd, 1},
        {"count disagrees", kData + "\n" + data2 + "\n" + Record('5', 1) + "\n" + kEnd,
         FirmwareImage::kCountMismatch, 3},
        {"count as srec_cat writes it", kS0 + "\n" + kData + "\nS5030001FB\n" + kEnd, 0, 4},
        // Above 65535 data records srec_cat writes the count with 24 bits, as S6.
        {"24-bit count as srec_cat writes it", kS0 + "\n" + kData + "\nS604000001FA\n" + kEnd, 0,
         4},
        {"24-bit count agrees", kData + "\n" + data2 + "\n" + Record('6', 2) + "\n" + kEnd, 0, 4},
        {"24-bit count disagrees",
         kData + "\n" + data2 + "\n" + Record('6', 0x010002) + "\n" + kEnd,
         FirmwareImage::kCountMismatch, 3},
    });
}

// One flipped bit in a type digit keeps the checksum right; only the record's place in
// the text shows the damage.
TEST(FirmwareImageValidateTest, RecordOrder) {
    // Two more data records above kData, so a retyped line still has real data after it.
    const std::string data2 = Record('2', 0x0F8020, {0x22});
    const std::string data3 = Record('2', 0x0F8030, {0x33});
    const std::string s9 = "S9030000FC";
    // kData with its type digit turned into another record type.
    const auto retyped = [](char type) { return Replace(kData, 1, type); };
    // Headers must come first and alone, nothing may follow an end record, and a count record may
    // be followed only by an end record or by nothing.
    ExpectValidate({
        {"data record turned header", kS0 + "\n" + retyped('0') + "\n" + data2 + "\n" + kEnd,
         FirmwareImage::kHeaderNotFirst, 2},
        {"header after the data", kData + "\n" + kS0 + "\n" + kEnd, FirmwareImage::kHeaderNotFirst,
         2},
        {"two headers", kS0 + "\n" + kS0 + "\n" + kData + "\n" + kEnd,
         FirmwareImage::kHeaderNotFirst, 2},
        {"header alone first", kS0 + "\n" + kData + "\n" + kEnd, 0, 3},
        {"data record turned end record", kData + "\n" + retyped('8') + "\n" + data3 + "\n" + kEnd,
         FirmwareImage::kEndNotLast, 2},
        {"two images joined", kData + "\n" + kEnd + "\n" + data2 + "\n" + kEnd,
         FirmwareImage::kEndNotLast, 2},
        {"two end records", kData + "\n" + kEnd + "\r\n" + s9 + "\r\n", FirmwareImage::kEndNotLast,
         2},
        {"end record then an empty line", kData + "\n" + kEnd + "\n\n", FirmwareImage::kNotSRecord,
         3},
        {"count then data", kData + "\n" + Record('5', 1) + "\n" + data2 + "\n" + kEnd,
         FirmwareImage::kCountNotBeforeEnd, 2},
        {"two counts", kData + "\n" + Record('5', 1) + "\n" + Record('5', 1) + "\n" + kEnd,
         FirmwareImage::kCountNotBeforeEnd, 2},
        {"S5 then S6", kData + "\n" + Record('5', 1) + "\n" + Record('6', 1) + "\n" + kEnd,
         FirmwareImage::kCountNotBeforeEnd, 2},
        {"count then header", kData + "\n" + Record('5', 1) + "\n" + kS0 + "\n" + kEnd,
         FirmwareImage::kCountNotBeforeEnd, 2},
        {"count directly before S9", kData + "\n" + Record('5', 1) + "\n" + s9 + "\n", 0, 3},
        // A matching count ends a text as surely as an end record: srec_cat writes such
        // texts from any input without a start address.
        {"count as the last record", kS0 + "\n" + kData + "\n" + data2 + "\n" + Record('5', 2) + "\n",
         0, 4},
        {"24-bit count as the last record", kData + "\n" + Record('6', 1), 0, 2},
        {"last count disagrees", kData + "\n" + data2 + "\n" + Record('5', 1) + "\r\n",
         FirmwareImage::kCountMismatch, 3},
        {"count last, a data record turned header",
         kS0 + "\n" + retyped('0') + "\n" + data2 + "\n" + Record('5', 2) + "\n",
         FirmwareImage::kHeaderNotFirst, 2},
        {"count last, cut before it", kS0 + "\n" + kData + "\n" + data2 + "\n",
         FirmwareImage::kNoEndRecord, 3},
    });
}

TEST(FirmwareImageValidateTest, EveryFieldHoldsHexDigits) {
    std::vector<ValidateCase> cases;
    // Count, address, data and checksum of kData, one character at a time.
    for (std::size_t at = 2; at < kData.size(); ++at) {
        for (const char bad : {'G', 'g', ' ', '+', '-', '\0'}) {
            cases.push_back({"character " + std::to_string(at) + " is 0x" +
                                 std::to_string(static_cast<int>(bad)),
                             Replace(kData, at, bad) + "\n" + kEnd, FirmwareImage::kBadHexDigit,
                             1});
        }
    }
    cases.push_back({"header", "S0030G00FC\n" + kEnd, FirmwareImage::kBadHexDigit, 1});
    cases.push_back({"end record", kData + "\nS80400000GFB\n", FirmwareImage::kBadHexDigit, 2});
    // The extra 'G' after the end record's checksum is reported as a bad digit, not as a wrong
    // length.
    cases.push_back(
        {"odd last character", kData + "\nS804000000FBG", FirmwareImage::kBadHexDigit, 2});
    ExpectValidate(cases);
}

TEST(FirmwareImageValidateTest, ChecksumsMustMatch) {
    std::vector<ValidateCase> cases;
    // One flipped bit anywhere in count, address, data or checksum.
    for (std::size_t at = 4; at < kData.size(); ++at) {
        // Reads one hex digit, flips its lowest bit and writes it back upper-case: the '0' at
        // index 4 becomes '1' and the final 'A' becomes 'B'.
        const int value = std::stoi(kData.substr(at, 1), nullptr, 16) ^ 1;
        const char flipped = "0123456789ABCDEF"[value];
        cases.push_back({"digit " + std::to_string(at), Replace(kData, at, flipped) + "\n" + kEnd,
                         FirmwareImage::kBadChecksum, 1});
    }
    cases.push_back({"header", "S0030000FD\n" + kEnd, FirmwareImage::kBadChecksum, 1});
    cases.push_back({"end record", kData + "\nS804000000FC\n", FirmwareImage::kBadChecksum, 2});
    cases.push_back(
        {"count record", kData + "\nS5030001FC\n" + kEnd, FirmwareImage::kBadChecksum, 2});
    // Count 0x14 = 20: three address bytes, sixteen data bytes and the checksum.
    cases.push_back(
        {"sixteen data bytes", "S2140F80100102030405060708090A0B0C0D0E0F10C4\n" + kEnd, 0, 2});
    // Address FF FF F0 plus data FF FF FF sums far above 0xFF; only the low byte enters the
    // checksum.
    cases.push_back(
        {"sum past 0xFF", Record('2', 0xFFFFF0, {0xFF, 0xFF, 0xFF}) + "\n" + kEnd, 0, 2});
    ExpectValidate(cases);
}

TEST(FirmwareImageValidateTest, CharactersMustMatchTheCount) {
    // The count fixes the number of digits after it: 05 means ten hex digits, so one byte more or
    // fewer, an odd digit, or a count below 04 (three address bytes plus checksum) fails as
    // kRecordLength.
    ExpectValidate({
        {"one data byte more", "S2050F801011224A\n" + kEnd, FirmwareImage::kRecordLength, 1},
        {"one data byte fewer", "S2050F80104A\n" + kEnd, FirmwareImage::kRecordLength, 1},
        {"odd number of digits", "S2050F8010114A0\n" + kEnd, FirmwareImage::kRecordLength, 1},
        {"S2 shorter than its count", "S2140F8010010203\n" + kEnd, FirmwareImage::kRecordLength, 1},
        {"S2 without count", "S2\n" + kEnd, FirmwareImage::kRecordLength, 1},
        {"S2 count too small for its address", "S2030F80" + std::string("6D") + "\n" + kEnd,
         FirmwareImage::kRecordLength, 1},
        {"S8 count too small for its address", kData + "\nS8030000FC\n",
         FirmwareImage::kRecordLength, 2},
        {"S2 count 04", Record('2', 0x0F8000) + "\n" + kEnd, 0, 2},
    });
}

TEST(FirmwareImageValidateTest, LineLimitOnlyWhenTheCallerHasOne) {
    // 254 and 256 characters: the longest and the shortest well-formed lines around 255.
    const std::string fits = Record('0', 0, std::vector<std::uint8_t>(122, 0x41));
    const std::string tooLong = Record('0', 0, std::vector<std::uint8_t>(123, 0x41));
    // S0 has a 16-bit address: 2 + 2 + 4 + 2·122 + 2 = 254 characters, and one more byte gives
    // 256.
    ASSERT_EQ(fits.size(), 254u);
    ASSERT_EQ(tooLong.size(), 256u);
    // The longest record the format allows: count FF, 251 data bytes, 514 characters.
    const std::string longest = Record('2', 0x0F8000, std::vector<std::uint8_t>(251, 0x5A));
    // 2 + 2 + 2·255 = 514, where count FF covers 3 address bytes, 251 data bytes and the checksum.
    ASSERT_EQ(longest.size(), 514u);
    ExpectValidate({
        {"254 characters", fits + "\r\n" + kEnd + "\r\n", 0, 2},
        {"256 characters", tooLong + "\r\n" + kEnd + "\r\n", FirmwareImage::kLineTooLong, 1},
        {"256 characters, last line",
         kS0 + "\n" + Record('2', 0x0F8000, std::vector<std::uint8_t>(122, 1)),
         FirmwareImage::kLineTooLong, 2},
        {"count FF", longest + "\r\n" + kEnd, FirmwareImage::kLineTooLong, 1},
    });
    // With kNoLineLimit the same lines pass, so the limit comes only from the caller's argument.
    ExpectValidate(
        {
            {"256 characters", tooLong + "\r\n" + kEnd + "\r\n", 0, 2},
            {"count FF", longest + "\r\n" + kEnd, 0, 2},
        },
        FirmwareImage::kNoLineLimit);

    Image fixture(longest + "\r\n" + kEnd);
    ASSERT_EQ(fixture.image.Validate(FirmwareImage::kNoLineLimit), 0);
    // The 251 bytes fill 0x0F8000 through 0x0F80FA; the next byte keeps the erased value 0xFF.
    fixture.ParseAll();
    EXPECT_EQ(fixture.At(0x0F8000), 0x5A);
    EXPECT_EQ(fixture.At(0x0F80FA), 0x5A);
    EXPECT_EQ(fixture.At(0x0F80FB), 0xFF);
}

TEST(FirmwareImageValidateTest, DataMustLieInsideThePageMemory) {
    // The first S2 record's page is the base: a record at 0x0F8010 gives 0x0F8000, so 0x0F7FFF is
    // refused even with no data, while 0x0F8000 below the first record is fine. Two bytes from
    // 0xFFFFFE end at the top; three run past it.
    ExpectValidate({
        {"S2 below the first page", "S2050F8010015A\nS2050F7FFF016C\n" + kEnd,
         FirmwareImage::kBelowBase, 2},
        {"S2 in the first page below the first record", "S2050F8010015A\nS2050F8000016A\n" + kEnd,
         0, 3},
        {"empty S2 below the first page", "S2050F8010015A\nS2040F7FFF6E\n" + kEnd,
         FirmwareImage::kBelowBase, 2},
        {"S2 data up to the top", "S206FFFFFE0102FA\n" + kEnd, 0, 2},
        {"S2 data past the top", "S207FFFFFE010203F6\n" + kEnd, FirmwareImage::kBeyondMemory, 1},
    });
}

// The update refuses a text without data records, so the count must see every S2 line and
// only S2 lines.
TEST(FirmwareImageValidateTest, CountsDataRecords) {
    const struct {
        const char* name;
        std::string text;
        int dataRecords;
    } cases[] = {
        {"empty", "", 0},
        {"header and end only", kS0 + "\r\n" + kEnd + "\r\n", 0},
        {"two data records", kS0 + "\n" + kData + "\n" + Record('2', 0x0F8020, {2}) + "\n" + kEnd,
         2},
    };
    for (const auto& c : cases) {
        Image fixture(c.text);
        // Texts with no data record still validate; only dataRecordCount tells them apart.
        EXPECT_EQ(fixture.image.Validate(), 0) << c.name;
        EXPECT_EQ(fixture.image.dataRecordCount, c.dataRecords) << c.name;
    }
}

TEST(FirmwareImageValidateTest, DataPastTheEndOfASmallerPageMemory) {
    // Page size 16 gives 4096 bytes of memory from the first record's page.
    Image inside(Record('2', 0x0F8000) + "\n" + Record('2', 0x0F8FFF, {1}) + "\n" + kEnd, 16);
    EXPECT_EQ(inside.image.Validate(), 0);
    Image outside(Record('2', 0x0F8000) + "\n" + Record('2', 0x0F8FFF, {1, 2}) + "\n" + kEnd, 16);
    EXPECT_EQ(outside.image.Validate(), FirmwareImage::kBeyondMemory);
}

// Validate and the parser take the base page from the same record, so whatever
// validates lands in the page memory whole: the parser's bounds guard never drops a byte.
TEST(FirmwareImageValidateTest, AgreesWithTheParserOnTheBasePage) {
    struct Data {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
    };
    // The base is the first S2 address rounded down to its 256-byte page, with or without data:
    // 0x0F8180 gives 0x0F8100, 0xFFFFFF gives 0xFFFF00, and 0x000010 gives 0, which leaves room
    // for 0x0F8000 above it.
    const struct {
        const char* name;
        std::vector<Data> records;
        int result;
        std::int32_t base;
    } cases[] = {
        {"first record sets the page",
         {{0x0F8010, {1}}, {0x0F8000, {2}}, {0xFB0000, {3}}},
         0,
         0x0F8000},
        {"empty first record sets it too", {{0x0F8180, {}}, {0x0F8100, {1, 2}}}, 0, 0x0F8100},
        {"empty first record, data below its page",
         {{0x0F8180, {}}, {0x0F80FF, {1}}},
         FirmwareImage::kBelowBase,
         0},
        {"data below the first page",
         {{0x0F8010, {1}}, {0x0F7FFF, {2}}},
         FirmwareImage::kBelowBase,
         0},
        {"first record in page 0", {{0x000010, {1}}, {0x000000, {2}}, {0x0F8000, {3}}}, 0, 0},
        {"first record at the top", {{0xFFFFFF, {1}}, {0xFFFF00, {2}}}, 0, 0xFFFF00},
    };
    for (const auto& c : cases) {
        // Header and end addresses lie below the data: they carry no data, so no page.
        std::string text = Record('0', 0x0000) + "\n";
        for (const Data& record : c.records) {
            text += Record('2', record.address, record.bytes) + "\n";
        }
        text += Record('8', 0x000000) + "\n";
        Image fixture(text);
        ASSERT_EQ(fixture.image.Validate(), c.result) << c.name;
        // Refused texts are not parsed; the byte check below is about what a validated text puts
        // in memory.
        if (c.result != 0) {
            continue;
        }
        fixture.ParseAll();
        EXPECT_EQ(fixture.image.baseAddress, c.base) << c.name;
        for (const Data& record : c.records) {
            for (std::size_t k = 0; k < record.bytes.size(); ++k) {
                // Every byte of every record must read back at its own address, so the parser
                // dropped nothing that Validate accepted.
                EXPECT_EQ(fixture.At(record.address + k), record.bytes[k])
                    << c.name << " address " << std::hex << record.address + k;
            }
        }
    }
}

TEST(FirmwareImageParseTest, FirstRecordSetsTheBaseAndFillsItsOffsets) {
    for (const std::string line : {"S2140F80100102030405060708090A0B0C0D0E0F10C4",
                                   "S2140f80100102030405060708090a0b0c0d0e0f10c4"}) {
        Image fixture(line + "\r\n" + kEnd);
        ASSERT_EQ(fixture.image.Validate(), 0);
        // One 0 per record, then 1 once the text is used up.
        EXPECT_EQ(fixture.ParseAll(), std::vector<int>({0, 0, 1}));
        EXPECT_EQ(fixture.image.baseAddress, 0x0F8000);
        // 256-byte pages give 256 cubed = 16 MiB, the whole 24-bit address space.
        EXPECT_EQ(fixture.image.memorySize, 16u * 1024 * 1024);
        for (int offset = 0; offset < 0x30; ++offset) {
            // Count 0x14 at 0x0F8010 writes bytes 01 to 10 at offsets 0x10 to 0x1F, which is the
            // offset minus 0x0F; every other offset reads the erased 0xFF.
            const int expected = offset >= 0x10 && offset < 0x20 ? offset - 0x0F : 0xFF;
            EXPECT_EQ(fixture.image.ByteAt(offset), expected) << line << " offset " << offset;
        }
    }
}

TEST(FirmwareImageParseTest, ResultsPerLineAndSkippedRecordTypes) {
    Image fixture(kS0 + "\r\n" + kData + "\r\n" + kEnd + "\r\n");
    ASSERT_EQ(fixture.image.Validate(), 0);
    EXPECT_EQ(fixture.ParseAll(), std::vector<int>({0, 0, 0, 1}));
    EXPECT_EQ(fixture.At(0x0F8010), 0x11);

    // No Validate and no final line end: the call that reads the last line already returns 1, so
    // only two results come back.
    Image lastIsData("S0030000FC\nS2050F801011CC");
    EXPECT_EQ(lastIsData.ParseAll(), std::vector<int>({0, 1}));
}

TEST(FirmwareImageParseTest, EmptyTextGivesOnlyBlankPages) {
    Image fixture("");
    EXPECT_EQ(fixture.image.Validate(), 0);
    // With no records the first call ends the parse, and the pages still cover 16 MiB: 0x10000
    // pages of 256 bytes, all blank.
    EXPECT_EQ(fixture.image.ParseNextRecord(), 1);
    int address = -1;
    int pages = 0;
    for (const unsigned char* page = fixture.image.GetPage(0, address); page != nullptr;
         page = fixture.image.GetPage(++pages, address)) {
        ASSERT_FALSE(fixture.image.PageHasData(page)) << "page " << pages;
    }
    EXPECT_EQ(pages, 0x10000);
}

TEST(FirmwareImageParseTest, LaterRecordsOverwriteAndMayCrossPages) {
    Image fixture(Record('2', 0x0F80FE, {0x11, 0x22, 0x33, 0x44}) +  // crosses into the next page
                  "\n" + Record('2', 0x0F80FF, {0x55, 0x66}) +  // overwrites two of those bytes
                  "\n" + Record('2', 0x0F7F00, {0x77}) +        // below the first page: refused
                  "\n" + Record('2', 0x0F9000) + "\n" + kEnd);
    // Validate refuses this text, yet parsing goes ahead to show how the parser behaves by itself.
    EXPECT_EQ(fixture.image.Validate(), FirmwareImage::kBelowBase);
    fixture.ParseAll();
    // 0x0F80FE to 0x0F8101 first hold 11 22 33 44; the second record rewrites 0x0F80FF and
    // 0x0F8100 with 55 66.
    EXPECT_EQ(fixture.At(0x0F80FE), 0x11);
    EXPECT_EQ(fixture.At(0x0F80FF), 0x55);
    EXPECT_EQ(fixture.At(0x0F8100), 0x66);
    EXPECT_EQ(fixture.At(0x0F8101), 0x44);
    EXPECT_EQ(fixture.At(0x0F8102), 0xFF);
    // Parsed without heeding Validate, the record below the base wrote nothing.
    EXPECT_EQ(fixture.image.baseAddress, 0x0F8000);
}

TEST(FirmwareImageParseTest, AFirstRecordInPageZeroKeepsTheBase) {
    Image fixture(Record('2', 0x000010, {0x11}) + "\n" + Record('2', 0x0F8000, {0x33}) + "\n" +
                  kEnd);
    ASSERT_EQ(fixture.image.Validate(), 0);
    fixture.ParseAll();
    // A base of 0 is a real base here, told apart from no base by baseAddressSet.
    EXPECT_EQ(fixture.image.baseAddress, 0);
    EXPECT_TRUE(fixture.image.baseAddressSet);
    EXPECT_EQ(fixture.image.ByteAt(0x10), 0x11);
    EXPECT_EQ(fixture.image.ByteAt(0x0F8000), 0x33);
    EXPECT_EQ(fixture.image.ByteAt(0), 0xFF);
}

TEST(FirmwareImageParseTest, CountFourRecordSetsTheBaseWithoutData) {
    // A count-04 S2 has no data bytes but still fixes the base page: 0x0F8123 gives 0x0F8100.
    Image fixture(Record('2', 0x0F8123) + "\n" + Record('2', 0x0F8124, {0x1A}) + "\n" + kEnd);
    ASSERT_EQ(fixture.image.Validate(), 0);
    fixture.ParseAll();
    EXPECT_EQ(fixture.image.baseAddress, 0x0F8100);
    EXPECT_EQ(fixture.At(0x0F8123), 0xFF);
    EXPECT_EQ(fixture.At(0x0F8124), 0x1A);
}

TEST(FirmwareImageParseTest, ShortRecordWithoutValidateReadsNothingPastTheText) {
    // Count 0x14 promises sixteen data bytes but only two follow before the text ends; the other
    // fourteen, 0x0F8012 to 0x0F801F, read 0x00, and nothing past them is written.
    Image fixture("S2140F80100102");
    fixture.ParseAll();
    EXPECT_EQ(fixture.At(0x0F8010), 0x01);
    EXPECT_EQ(fixture.At(0x0F8011), 0x02);
    for (int address = 0x0F8012; address < 0x0F8020; ++address) {
        EXPECT_EQ(fixture.At(address), 0x00) << std::hex << address;
    }
    EXPECT_EQ(fixture.At(0x0F8020), 0xFF);
}

TEST(FirmwareImageParseTest, RecordPastTheTopWithoutValidateStaysInsideTheMemory) {
    // Page size 16: 4096 bytes of memory from 0x0F8000; the record runs 2 bytes past.
    Image fixture("S2040F8000FF\nS2080F8FFE11223344CC\n", 16);
    fixture.ParseAll();
    // Only the bytes at offsets 0xFFE and 0xFFF lie inside the 4096-byte memory; the last two data
    // bytes would fall past it.
    EXPECT_EQ(fixture.image.ByteAt(0xFFE), 0x11);
    EXPECT_EQ(fixture.image.ByteAt(0xFFF), 0x22);
}

TEST(FirmwareImageParseTest, PageMemoryThatCannotBeObtainedGivesMinusOne) {
    // 4096 cubed does not fit the memory size.
    Image fixture("S2050F801011CC\n", 4096);
    // The first call already gives -1, before any data is written; after that no page memory
    // exists and GetPage has nothing to return.
    EXPECT_EQ(fixture.image.ParseNextRecord(), -1);
    EXPECT_FALSE(fixture.image.HasPageMemory());
    int address = 0;
    EXPECT_EQ(fixture.image.GetPage(0, address), nullptr);
}

TEST(FirmwareImageParseTest, BadHexCharactersAreRefusedYetReadAsTheirLeadingDigits) {
    // Count 07: three data fields "1G", "G1" and "-1" come before the checksum.
    Image fixture("S2070F80101GG1-1CC\n" + kEnd);
    ASSERT_EQ(fixture.image.Validate(), FirmwareImage::kBadHexDigit);
    // Parsed without heeding Validate, the fields still read as before.
    fixture.ParseAll();
    // "1G" reads as 0x01, "G1" as 0x00 and "-1" as 0xFF.
    EXPECT_EQ(fixture.At(0x0F8010), 0x01);
    EXPECT_EQ(fixture.At(0x0F8011), 0x00);
    EXPECT_EQ(fixture.At(0x0F8012), 0xFF);
}

TEST(FirmwareImagePageTest, PagesRunUpToTheTopPageInAscendingOrder) {
    Image fixture(Record('2', 0x0F8000, {0xAA}) + "\n" + Record('2', 0xFFFFFF, {0xBB}) + "\n" +
                  Record('2', 0xFFF0FF, {0x01}) + "\n" + Record('2', 0xFFF0FE, {0xFF}) + "\n" +
                  kEnd);
    ASSERT_EQ(fixture.image.Validate(), 0);
    fixture.ParseAll();
    std::vector<int> withData;
    int address = 0;
    int index = 0;
    int lastAddress = -1;
    for (const unsigned char* page = fixture.image.GetPage(0, address); page != nullptr;
         page = fixture.image.GetPage(++index, address)) {
        // Pages start at the base and step by 256 with no gaps, whether or not they hold data.
        ASSERT_EQ(address, 0x0F8000 + index * kPage);
        lastAddress = address;
        if (fixture.image.PageHasData(page)) {
            withData.push_back(address);
        }
    }
    EXPECT_EQ(lastAddress, 0xFFFF00);
    // GetPage sets the address even on the call that returns null, here one step past the top
    // page.
    EXPECT_EQ(address, 0x1000000);
    // 0xFFF0FF holds 0x01, so page 0xFFF000 counts as data even though 0xFFF0FE was written with
    // 0xFF.
    EXPECT_EQ(withData, std::vector<int>({0x0F8000, 0xFFF000, 0xFFFF00}));
}

// Memory follows the firmware: only pages that records wrote into have storage of their
// own; all others are the one erased page, which reads as blank.
TEST(FirmwareImagePageTest, PagesWithoutRecordsShareOneErasedPage) {
    // Two records in the first page, one across the boundary of the 0x0F81xx and 0x0F82xx
    // pages, and one at the top of the address space.
    Image fixture("S2050F8010114A\nS2050F80202229\nS2060F81FF3344F3\nS205FFFFFF55A8\n" + kEnd);
    ASSERT_EQ(fixture.image.Validate(), 0);
    fixture.ParseAll();
    std::set<const unsigned char*> distinct;
    const unsigned char* erased = nullptr;
    int address = 0;
    int index = 0;
    for (; const unsigned char* page = fixture.image.GetPage(index, address); ++index) {
        distinct.insert(page);
        const bool written = address == 0x0F8000 || address == 0x0F8100 || address == 0x0F8200 ||
                             address == 0xFFFF00;
        EXPECT_EQ(fixture.image.PageHasData(page), written) << std::hex << address;
        if (!written) {
            // Every unwritten page must be the same pointer as the first unwritten page seen.
            EXPECT_TRUE(erased == nullptr || erased == page) << std::hex << address;
            erased = page;
            ASSERT_TRUE(std::all_of(page, page + kPage, [](unsigned char b) { return b == 0xFF; }));
        }
    }
    // From 0x0F8000 to the top there are (0x1000000 − 0x0F8000) / 256 = 0xF080 pages.
    EXPECT_EQ(index, (0x1000000 - 0x0F8000) / kPage);
    // Four written pages plus the one shared erased page.
    EXPECT_EQ(distinct.size(), 5u);
    EXPECT_EQ(fixture.At(0x0F81FF), 0x33);
    EXPECT_EQ(fixture.At(0x0F8200), 0x44);
    EXPECT_EQ(fixture.At(0xFFFFFF), 0x55);
    EXPECT_EQ(fixture.At(0x0F8300), 0xFF);
    // ByteAt outside 0 to memorySize − 1 reads as erased.
    EXPECT_EQ(fixture.image.ByteAt(-1), 0xFF);
    EXPECT_EQ(fixture.image.ByteAt(fixture.image.memorySize), 0xFF);
}

TEST(FirmwareImagePageTest, PageHasData) {
    Image fixture("S2050F8000AACC\n");
    fixture.ParseAll();
    // Null counts as blank, and so does an all-0xFF page; any other byte, first or last, makes the
    // page count as data.
    EXPECT_FALSE(fixture.image.PageHasData(nullptr));
    std::vector<unsigned char> page(kPage, 0xFF);
    EXPECT_FALSE(fixture.image.PageHasData(page.data()));
    page[kPage - 1] = 0xFE;
    EXPECT_TRUE(fixture.image.PageHasData(page.data()));
    page[kPage - 1] = 0xFF;
    page[0] = 0x00;
    EXPECT_TRUE(fixture.image.PageHasData(page.data()));
}

TEST(FirmwareImagePageTest, PageWrittenWithFFOnlyIsBlank) {
    // PageHasData looks at contents, so a page written only with 0xFF counts as blank.
    Image fixture(Record('2', 0x0F8000, std::vector<std::uint8_t>(16, 0xFF)) + "\n" + kEnd);
    ASSERT_EQ(fixture.image.Validate(), 0);
    fixture.ParseAll();
    int address = 0;
    EXPECT_FALSE(fixture.image.PageHasData(fixture.image.GetPage(0, address)));
}

struct LineCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

TEST(FirmwareImageReadLineTest, LinesWithoutTheirEnds) {
    // Lines end at CR or LF; runs of them and empty lines are passed over, so only non-empty lines
    // come back.
    const LineCase cases[] = {
        {"CR LF", "S0030000FC\r\nS9030000FC\r\n", {"S0030000FC", "S9030000FC"}},
        {"no final end", "S0030000FC\nS9030000FC", {"S0030000FC", "S9030000FC"}},
        {"runs of ends and empty lines", "S0\r\n\r\n\n\rS9\r\r", {"S0", "S9"}},
        {"CR alone", "S0\rS9", {"S0", "S9"}},
        {"empty", "", {}},
    };
    for (const LineCase& c : cases) {
        Image fixture(c.text);
        char line[256];
        std::vector<std::string> read;
        // true restarts at the start of the text and false carries on; the loop ends on the 0
        // returned after the last line.
        for (int n = fixture.image.ReadLine(line, sizeof line, true); n != 0;
             n = fixture.image.ReadLine(line, sizeof line, false)) {
            EXPECT_EQ(n, static_cast<int>(std::strlen(line))) << c.name;
            read.push_back(line);
        }
        EXPECT_EQ(read, c.lines) << c.name;
    }
}

TEST(FirmwareImageReadLineTest, ReturnsLengthsThenZeroAndRestarts) {
    Image fixture("S0030000FC\r\nS9030000FC\r\n");
    char line[256];
    EXPECT_EQ(fixture.image.ReadLine(line, sizeof line, true), 10);
    EXPECT_EQ(fixture.image.ReadLine(line, sizeof line, false), 10);
    EXPECT_STREQ(line, "S9030000FC");
    // At the end, 0 comes back with an empty string, and the next call with true starts over from
    // the first line.
    EXPECT_EQ(fixture.image.ReadLine(line, sizeof line, false), 0);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(fixture.image.ReadLine(line, sizeof line, true), 10);
    EXPECT_STREQ(line, "S0030000FC");
}

TEST(FirmwareImageReadLineTest, NeverWritesPastTheDestination) {
    Image fixture("S0123456789ABCDEF\r\nS9030000FC\r\n");
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    // A destination of 8 holds 7 characters and the NUL; the bytes after it stay '#'.
    EXPECT_EQ(fixture.image.ReadLine(buffer, 8, true), 7);
    EXPECT_STREQ(buffer, "S012345");
    EXPECT_EQ(std::string(buffer + 8, 4), "####");
    // The rest of the cut line is passed over.
    EXPECT_EQ(fixture.image.ReadLine(buffer, 8, false), 7);
    EXPECT_STREQ(buffer, "S903000");
    // Size 0 returns 0, and the bytes past the first 8 are still untouched.
    EXPECT_EQ(fixture.image.ReadLine(buffer, 0, false), 0);
    EXPECT_EQ(std::string(buffer + 8, 4), "####");
}

}  // namespace

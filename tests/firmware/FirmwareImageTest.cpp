#include "FirmwareImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPage = 256;

// The text in a buffer of exactly its length, so that the sanitizer sees any read past it.
struct Image {
    explicit Image(const std::string& content, int pageSize = kPage)
        : buffer(content.begin(), content.end()),
          image(buffer.empty() ? nullptr : buffer.data(), static_cast<std::int32_t>(buffer.size()),
                pageSize) {}

    // Runs ParseNextRecord to its end and returns the results of its calls.
    std::vector<int> ParseAll() {
        std::vector<int> results;
        int result = 0;
        do {
            result = image.ParseNextRecord();
            results.push_back(result);
        } while (result == 0);
        return results;
    }

    unsigned char At(std::int64_t address) const {
        return image.memory[address - image.baseAddress];
    }

    std::vector<char> buffer;
    FirmwareImage image;
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(FirmwareImageValidateTest, ResultsAndLineCounts) {
    const std::string s0 = "S0030000FC";
    const std::string s9 = "S9030000FC";
    const struct {
        const char* name;
        std::string text;
        int result;
        int lineCount;
    } cases[] = {
        {"empty", "", 0, 0},
        {"header and end", s0 + "\r\n" + s9 + "\r\n", 0, 2},
        {"no final line end", s0 + "\n" + s9, 0, 2},
        {"LF only", s0 + "\n" + "S804FB000000\n", 0, 2},
        {"second CR LF at the end", s0 + "\r\n" + s9 + "\r\n\r\n", FirmwareImage::kNotSRecord, 3},
        {"trailing blank", s0 + "\r\n ", FirmwareImage::kNotSRecord, 2},
        {"trailing tab", s0 + "\r\n\t", FirmwareImage::kNotSRecord, 2},
        {"end-of-file mark", s0 + "\r\n\x1A", FirmwareImage::kNotSRecord, 2},
        {"lower-case s", "s0030000FC\n", FirmwareImage::kNotSRecord, 1},
        {"S1 line", s0 + "\nS1030000FC\n", FirmwareImage::kUnsupportedType, 2},
        {"S3 line", "S3050000000000FA\n", FirmwareImage::kUnsupportedType, 1},
        {"S5 line", "S5030001FB\n", FirmwareImage::kUnsupportedType, 1},
        {"S7 line", "S70500000000FA\n", FirmwareImage::kUnsupportedType, 1},
        {"lone S at the end", s0 + "\nS", FirmwareImage::kUnsupportedType, 2},
        // Lines parted by CR alone are one line: only its beginning is checked.
        {"CR-separated lines", s0 + "\rS1030000FC\rX\n", 0, 1},
        {"255 characters", "S0" + Repeat('0', 253) + "\r\n", 0, 1},
        {"256 characters", "S0" + Repeat('0', 254) + "\r\n", FirmwareImage::kLineTooLong, 1},
        {"256 characters, last line", s0 + "\nS9" + Repeat('0', 254), FirmwareImage::kLineTooLong,
         2},
        {"S2 count 04", "S2040F8000FF\n", 0, 1},
        {"S2 shorter than its count", "S2140F8010010203\nS9030000FC\n", FirmwareImage::kShortRecord,
         1},
        {"S2 cut in the checksum", "S2050F8010010\n", FirmwareImage::kShortRecord, 1},
        {"S2 without address", "S2\n", FirmwareImage::kShortRecord, 1},
        {"S2 below the first page", "S2050F801001AA\nS2050F7FFF01AA\n", FirmwareImage::kBelowBase,
         2},
        {"S2 in the first page below the first record", "S2050F801001AA\nS2050F800001AA\n", 0, 2},
        {"empty S2 below the first page", "S2050F801001AA\nS2040F7FFFAA\n",
         FirmwareImage::kBelowBase, 2},
        {"S2 data up to the top", "S206FFFFFE0102AA\n", 0, 1},
        {"S2 data past the top", "S207FFFFFE010203AA\n", FirmwareImage::kBeyondMemory, 1},
    };
    for (const auto& c : cases) {
        Image fixture(c.text);
        EXPECT_EQ(fixture.image.Validate(), c.result) << c.name;
        EXPECT_EQ(fixture.image.lineCount, c.lineCount) << c.name;
    }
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
        {"header and end only", "S0030000FC\r\nS804000000FB\r\n", 0},
        {"two data records", "S0030000FC\nS2050F801001AA\nS2050F802002AA\nS804000000FB\n", 2},
        {"data record behind a lone CR", "S0030000FC\rS2050F801001AA\n", 0},
    };
    for (const auto& c : cases) {
        Image fixture(c.text);
        EXPECT_EQ(fixture.image.Validate(), 0) << c.name;
        EXPECT_EQ(fixture.image.dataRecordCount, c.dataRecords) << c.name;
    }
}

TEST(FirmwareImageValidateTest, DataPastTheEndOfASmallerPageMemory) {
    // Page size 16 gives 4096 bytes of memory from the first record's page.
    Image inside("S2040F8000FF\nS2050F8FFF01AA\n", 16);
    EXPECT_EQ(inside.image.Validate(), 0);
    Image outside("S2040F8000FF\nS2060F8FFF0102AA\n", 16);
    EXPECT_EQ(outside.image.Validate(), FirmwareImage::kBeyondMemory);
}

TEST(FirmwareImageParseTest, FirstRecordSetsTheBaseAndFillsItsOffsets) {
    for (const std::string line : {"S2140F80100102030405060708090A0B0C0D0E0F10C4",
                                   "S2140f80100102030405060708090a0b0c0d0e0f10c4"}) {
        Image fixture(line + "\r\n");
        ASSERT_EQ(fixture.image.Validate(), 0);
        EXPECT_EQ(fixture.ParseAll(), std::vector<int>({1}));
        EXPECT_EQ(fixture.image.baseAddress, 0x0F8000);
        EXPECT_EQ(fixture.image.memorySize, 16u * 1024 * 1024);
        for (int offset = 0; offset < 0x30; ++offset) {
            const int expected = offset >= 0x10 && offset < 0x20 ? offset - 0x0F : 0xFF;
            EXPECT_EQ(fixture.image.memory[offset], expected) << line << " offset " << offset;
        }
    }
}

TEST(FirmwareImageParseTest, ResultsPerLineAndSkippedRecordTypes) {
    Image fixture("S0030000FC\r\nS2050F801011CC\r\nS804000000FB\r\n");
    ASSERT_EQ(fixture.image.Validate(), 0);
    EXPECT_EQ(fixture.ParseAll(), std::vector<int>({0, 0, 0, 1}));
    EXPECT_EQ(fixture.At(0x0F8010), 0x11);

    Image lastIsData("S0030000FC\nS2050F801011CC");
    EXPECT_EQ(lastIsData.ParseAll(), std::vector<int>({0, 1}));
}

TEST(FirmwareImageParseTest, EmptyTextGivesOnlyBlankPages) {
    Image fixture("");
    EXPECT_EQ(fixture.image.Validate(), 0);
    EXPECT_EQ(fixture.image.ParseNextRecord(), 1);
    int address = -1;
    int pages = 0;
    for (unsigned char* page = fixture.image.GetPage(0, address); page != nullptr;
         page = fixture.image.GetPage(++pages, address)) {
        ASSERT_FALSE(fixture.image.PageHasData(page)) << "page " << pages;
    }
    EXPECT_EQ(pages, 0x10000);
}

TEST(FirmwareImageParseTest, LaterRecordsOverwriteAndMayCrossPages) {
    Image fixture(
        "S2080F80FE11223344CC\n"  // crosses into the next page
        "S2060F80FF5566CC\n"      // overwrites two of those bytes
        "S2050F7F0077CC\n"        // below the first page: rejected by Validate
        "S2040F9000CC\n");
    EXPECT_EQ(fixture.image.Validate(), FirmwareImage::kBelowBase);
    fixture.ParseAll();
    EXPECT_EQ(fixture.At(0x0F80FE), 0x11);
    EXPECT_EQ(fixture.At(0x0F80FF), 0x55);
    EXPECT_EQ(fixture.At(0x0F8100), 0x66);
    EXPECT_EQ(fixture.At(0x0F8101), 0x44);
    EXPECT_EQ(fixture.At(0x0F8102), 0xFF);
    // Parsed without heeding Validate, the record below the base wrote nothing.
    EXPECT_EQ(fixture.image.baseAddress, 0x0F8000);
}

TEST(FirmwareImageParseTest, AFirstRecordInPageZeroKeepsTheBase) {
    Image fixture("S2050000101122\nS2050F80003344\n");
    ASSERT_EQ(fixture.image.Validate(), 0);
    fixture.ParseAll();
    EXPECT_EQ(fixture.image.baseAddress, 0);
    EXPECT_TRUE(fixture.image.baseAddressSet);
    EXPECT_EQ(fixture.image.memory[0x10], 0x11);
    EXPECT_EQ(fixture.image.memory[0x0F8000], 0x33);
    EXPECT_EQ(fixture.image.memory[0], 0xFF);
}

TEST(FirmwareImageParseTest, CountFourRecordSetsTheBaseWithoutData) {
    Image fixture("S2040F8123CC\nS2050F81241ACC\n");
    ASSERT_EQ(fixture.image.Validate(), 0);
    fixture.ParseAll();
    EXPECT_EQ(fixture.image.baseAddress, 0x0F8100);
    EXPECT_EQ(fixture.At(0x0F8123), 0xFF);
    EXPECT_EQ(fixture.At(0x0F8124), 0x1A);
}

TEST(FirmwareImageParseTest, ShortRecordWithoutValidateReadsNothingPastTheText) {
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
    EXPECT_EQ(fixture.image.memory[0xFFE], 0x11);
    EXPECT_EQ(fixture.image.memory[0xFFF], 0x22);
}

TEST(FirmwareImageParseTest, PageMemoryThatCannotBeObtainedGivesMinusOne) {
    // 4096 cubed does not fit the memory size.
    Image fixture("S2050F801011CC\n", 4096);
    EXPECT_EQ(fixture.image.ParseNextRecord(), -1);
    EXPECT_EQ(fixture.image.memory, nullptr);
    int address = 0;
    EXPECT_EQ(fixture.image.GetPage(0, address), nullptr);
}

TEST(FirmwareImageParseTest, BadHexCharactersReadAsTheirLeadingDigits) {
    Image fixture("S2070F80101GG1-1CC\n");
    ASSERT_EQ(fixture.image.Validate(), 0);
    fixture.ParseAll();
    EXPECT_EQ(fixture.At(0x0F8010), 0x01);
    EXPECT_EQ(fixture.At(0x0F8011), 0x00);
    EXPECT_EQ(fixture.At(0x0F8012), 0xFF);
}

TEST(FirmwareImagePageTest, PagesRunUpToTheTopPageInAscendingOrder) {
    Image fixture("S2050F8000AACC\nS205FFFFFFBBCC\nS205FFF0FF01CC\nS205FFF0FEFFCC\n");
    ASSERT_EQ(fixture.image.Validate(), 0);
    fixture.ParseAll();
    std::vector<int> withData;
    int address = 0;
    int index = 0;
    int lastAddress = -1;
    for (unsigned char* page = fixture.image.GetPage(0, address); page != nullptr;
         page = fixture.image.GetPage(++index, address)) {
        ASSERT_EQ(address, 0x0F8000 + index * kPage);
        lastAddress = address;
        if (fixture.image.PageHasData(page)) {
            withData.push_back(address);
        }
    }
    EXPECT_EQ(lastAddress, 0xFFFF00);
    EXPECT_EQ(address, 0x1000000);
    EXPECT_EQ(withData, std::vector<int>({0x0F8000, 0xFFF000, 0xFFFF00}));
}

TEST(FirmwareImagePageTest, PageHasData) {
    Image fixture("S2050F8000AACC\n");
    fixture.ParseAll();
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
    Image fixture("S2140F8000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFCC\n");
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
    EXPECT_EQ(fixture.image.ReadLine(line, sizeof line, false), 0);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(fixture.image.ReadLine(line, sizeof line, true), 10);
    EXPECT_STREQ(line, "S0030000FC");
}

TEST(FirmwareImageReadLineTest, NeverWritesPastTheDestination) {
    Image fixture("S0123456789ABCDEF\r\nS9030000FC\r\n");
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(fixture.image.ReadLine(buffer, 8, true), 7);
    EXPECT_STREQ(buffer, "S012345");
    EXPECT_EQ(std::string(buffer + 8, 4), "####");
    // The rest of the cut line is passed over.
    EXPECT_EQ(fixture.image.ReadLine(buffer, 8, false), 7);
    EXPECT_STREQ(buffer, "S903000");
    EXPECT_EQ(fixture.image.ReadLine(buffer, 0, false), 0);
    EXPECT_EQ(std::string(buffer + 8, 4), "####");
}

}  // namespace

// The demo firmwares that the build and the tests rely on.
#include "FirmwareGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "FirmwareEncipher.h"
#include "FirmwareImage.h"

namespace ft = firmware_tools;

namespace {

// Loads the text as an image with 256-byte pages, requires it to validate, parses until
// ParseNextRecord stops returning 0, then counts the pages that PageHasData reports as non-blank.
int PagesWithData(std::string& text) {
    FirmwareImage image(text.data(), static_cast<std::int32_t>(text.size()), 256);
    EXPECT_EQ(image.Validate(), 0);
    while (image.ParseNextRecord() == 0) {
    }
    int pages = 0;
    int address = 0;
    // GetPage returns null past the last page, which ends the loop; address receives each page's
    // start.
    for (int i = 0; const unsigned char* page = image.GetPage(i, address); ++i) {
        pages += image.PageHasData(page) ? 1 : 0;
    }
    return pages;
}

TEST(FirmwareGeneratorTest, LinesCharactersAndPagesAsAsked) {
    ft::GeneratorOptions tova;
    tova.family = ft::Family::Tova;
    tova.lines = 1200;
    tova.crlf = false;
    std::string text = ft::GenerateFirmware(tova);
    // One LF per line: 1200 lines give exactly 1200 LFs and, with crlf off, no CR at all.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1200);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.rfind("S0", 0), 0u);

    ft::GeneratorOptions mero;
    mero.pages = 20;
    text = ft::GenerateFirmware(mero);
    EXPECT_EQ(PagesWithData(text), 21);  // the data pages and the vector page

    ft::GeneratorOptions exact;
    exact.family = ft::Family::Selk;
    exact.lines = 500;
    // 46914 characters over 500 lines; the total must be even, as the refused odd case below
    // shows.
    exact.characters = 23457 * 2;
    text = ft::GenerateFirmware(exact);
    EXPECT_EQ(text.size(), 23457u * 2);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 500);
}

TEST(FirmwareGeneratorTest, SameOptionsSameTextOtherSeedOtherData) {
    ft::GeneratorOptions options;
    options.lines = 300;
    EXPECT_EQ(ft::GenerateFirmware(options), ft::GenerateFirmware(options));
    ft::GeneratorOptions other = options;
    // Only the seed differs, so a different text shows that the seed drives the data.
    other.seed = 12345;
    EXPECT_NE(ft::GenerateFirmware(options), ft::GenerateFirmware(other));
}

TEST(FirmwareGeneratorTest, ImpossibleOptionsAreRefused) {
    ft::GeneratorOptions options;
    // Default options are refused outright, and so is a request for 5 lines.
    EXPECT_THROW(ft::GenerateFirmware(options), std::invalid_argument);
    options.lines = 5;
    EXPECT_THROW(ft::GenerateFirmware(options), std::invalid_argument);
    options.lines = 100;
    options.characters = 4001;  // odd: every line has an even length
    EXPECT_THROW(ft::GenerateFirmware(options), std::invalid_argument);
}

TEST(FirmwareEncipherTest, RefusesBytesTheCipherCannotCarry) {
    std::string text = "S0\r\nS 2";
    std::string error;
    EXPECT_FALSE(ft::EncipherText(text, error));
    // Offsets count from 0 and include CR and LF: in "S0\r\nS 2" the blank sits at offset 5.
    EXPECT_NE(error.find("offset 5"), std::string::npos) << error;
    EXPECT_FALSE(ft::IsEncipheredForm("AB.C", error));
    // CR and LF are allowed in the enciphered form; '.' is not.
    EXPECT_TRUE(ft::IsEncipheredForm("AB\r\nC9", error));
}

}  // namespace

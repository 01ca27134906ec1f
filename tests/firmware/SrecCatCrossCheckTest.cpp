// The page memory compared with srec_cat's binary image of the same text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FirmwareGenerator.h"
#include "FirmwareImage.h"

#include "ScratchDir.h"

namespace fs = std::filesystem;
namespace ft = firmware_tools;

namespace {

constexpr std::int64_t kTop = 0x1000000;

struct CrossCase {
    const char* name;
    ft::GeneratorOptions options;
};

ft::GeneratorOptions Options(ft::Family family, int lines, int pages, bool crlf,
                             std::uint32_t seed) {
    ft::GeneratorOptions options;
    options.family = family;
    options.lines = lines;
    options.pages = pages;
    options.crlf = crlf;
    options.seed = seed;
    return options;
}

void PrintTo(const CrossCase& c, std::ostream* out) {
    *out << c.name;
}

std::string RunCommand(const std::string& command) {
    return std::system(command.c_str()) == 0 ? std::string() : "failed: " + command;
}

// srec_cat's image of `input` from `base` to the top of the address space, blanks 0xFF.
// `readOptions` stand before the input file name (how srec_cat reads it).
std::vector<unsigned char> SrecCatImage(const fs::path& input, std::int64_t base,
                                        const fs::path& output, const std::string& readOptions,
                                        std::string& error) {
    const std::string from = std::to_string(base);
    error = RunCommand("\"" + std::string(SREC_CAT_PROGRAM) + "\" " + readOptions + " \"" +
                       input.string() + "\" -fill 0xFF " + from + " " + std::to_string(kTop) +
                       " -offset -" + from + " -o \"" + output.string() + "\" -binary");
    std::ifstream in(output, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}

// The parsed page memory of `text` against srec_cat's image of the same text.
void ExpectSameAsSrecCat(std::string text, int maxLineLength, const std::string& name,
                         const std::string& readOptions = "") {
    FirmwareImage image(text.data(), static_cast<std::int32_t>(text.size()), 256);
    ASSERT_EQ(image.Validate(maxLineLength), 0);
    while (image.ParseNextRecord() == 0) {
    }
    ScratchDir dir("vandrel-srec-" + name);
    const fs::path input = dir / "in.mot";
    std::ofstream(input, std::ios::binary) << text;
    std::string error;
    const std::vector<unsigned char> expected =
        SrecCatImage(input, image.baseAddress, dir / "out.bin", readOptions, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(static_cast<std::int64_t>(expected.size()), kTop - image.baseAddress);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(image.ByteAt(i), expected[i]) << "address " << std::hex << image.baseAddress + i;
    }
}

bool HaveSrecCat() {
    return std::string(SREC_CAT_PROGRAM) != "";
}

class SrecCatCrossCheckTest : public ::testing::TestWithParam<CrossCase> {};

TEST_P(SrecCatCrossCheckTest, PageMemoryEqualsSrecCatBinary) {
    if (!HaveSrecCat()) {
        GTEST_SKIP() << "srec_cat not found (Debian package srecord)";
    }
    ExpectSameAsSrecCat(ft::GenerateFirmware(GetParam().options), FirmwareImage::kMaxLineLength,
                        GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    GeneratedFirmware, SrecCatCrossCheckTest,
    ::testing::Values(CrossCase{"builtin", ft::BuiltInFirmwareOptions()},
                      CrossCase{"mero_pages", Options(ft::Family::Mero, 0, 40, true, 7)},
                      CrossCase{"selk_lines_lf", Options(ft::Family::Selk, 3000, 0, false, 99)},
                      CrossCase{"tova_lines", Options(ft::Family::Tova, 1200, 0, true, 3)}),
    [](const ::testing::TestParamInfo<CrossCase>& param) { return std::string(param.param.name); });

// Records as srec_cat writes them with long lines (and its S5 count record) are legal for
// page programming; only the TOVA line buffer limits their length.
TEST(SrecCatLongLinesTest, ThreeHundredCharacterLinesGiveTheSamePages) {
    if (!HaveSrecCat()) {
        GTEST_SKIP() << "srec_cat not found (Debian package srecord)";
    }
    ScratchDir dir("vandrel-srec-long-lines");
    const fs::path input = dir / "in.mot";
    const fs::path output = dir / "long.mot";
    std::ofstream(input, std::ios::binary)
        << ft::GenerateFirmware(Options(ft::Family::Mero, 0, 24, true, 11));
    ASSERT_EQ(RunCommand("\"" + std::string(SREC_CAT_PROGRAM) + "\" \"" + input.string() +
                         "\" -o \"" + output.string() + "\" -line-length=300"),
              "");
    std::ifstream in(output, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find("\nS5"), std::string::npos) << "srec_cat wrote no count record";
    const std::size_t firstData = text.find("\nS2") + 1;
    const std::size_t lineLength = text.find('\n', firstData) - firstData;
    ASSERT_GT(lineLength, 255u);
    ASSERT_LE(lineLength, 300u);

    FirmwareImage tova(text.data(), static_cast<std::int32_t>(text.size()), 256);
    EXPECT_EQ(tova.Validate(FirmwareImage::LineLimitFor(TOVA)), FirmwareImage::kLineTooLong);
    ExpectSameAsSrecCat(text, FirmwareImage::LineLimitFor(MERO), "long-lines-image");
    // And the same pages as the short-line original.
    std::ifstream original(input, std::ios::binary);
    std::string shortLines((std::istreambuf_iterator<char>(original)),
                           std::istreambuf_iterator<char>());
    FirmwareImage a(text.data(), static_cast<std::int32_t>(text.size()), 256);
    FirmwareImage b(shortLines.data(), static_cast<std::int32_t>(shortLines.size()), 256);
    ASSERT_EQ(a.Validate(FirmwareImage::kNoLineLimit), 0);
    ASSERT_EQ(b.Validate(), 0);
    while (a.ParseNextRecord() == 0) {
    }
    while (b.ParseNextRecord() == 0) {
    }
    ASSERT_EQ(a.baseAddress, b.baseAddress);
    int address = 0;
    for (int i = 0; const unsigned char* page = a.GetPage(i, address); ++i) {
        ASSERT_EQ(std::memcmp(page, b.GetPage(i, address), 256), 0) << "page " << i;
    }
}

// Written by hand: lower-case digits, a record across a page boundary, a later record
// overwriting part of it, data in the top byte of the address space and no final line
// end. srec_cat is told to let the later value win, as the page memory does.
TEST(SrecCatHandMadeTest, OverlapsPageCrossingTopByteAndNoFinalLineEnd) {
    if (!HaveSrecCat()) {
        GTEST_SKIP() << "srec_cat not found (Debian package srecord)";
    }
    const std::string text =
        "S007000068616e645d\n"
        "S2140f80f80102030405060708090a0b0c0d0e0f10dc\n"
        "S20C0F80FCAAAAAAAAAAAAAAAA18\r\n"
        "S206fffffe1234b7\n"
        "S8040F80006C";
    for (const int limit : {FirmwareImage::kMaxLineLength, FirmwareImage::kNoLineLimit}) {
        ExpectSameAsSrecCat(text, limit, "hand-made", "-contradictory-bytes=warning");
    }
}

}  // namespace

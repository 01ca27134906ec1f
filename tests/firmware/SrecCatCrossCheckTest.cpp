// The page memory compared with srec_cat's binary image of the same text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FirmwareGenerator.h"
#include "FirmwareImage.h"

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

class SrecCatCrossCheckTest : public ::testing::TestWithParam<CrossCase> {};

TEST_P(SrecCatCrossCheckTest, PageMemoryEqualsSrecCatBinary) {
    const std::string srecCat = SREC_CAT_PROGRAM;
    if (srecCat.empty()) {
        GTEST_SKIP() << "srec_cat not found (Debian package srecord)";
    }
    std::string text = ft::GenerateFirmware(GetParam().options);
    FirmwareImage image(text.data(), static_cast<std::int32_t>(text.size()), 256);
    ASSERT_EQ(image.Validate(), 0);
    while (image.ParseNextRecord() == 0) {
    }

    const fs::path dir = fs::temp_directory_path() /
                         ("vandrel-srec-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::create_directories(dir);
    const fs::path input = dir / "in.mot";
    const fs::path output = dir / "out.bin";
    std::ofstream(input, std::ios::binary) << text;
    const std::string base = std::to_string(image.baseAddress);
    const std::string command = "\"" + srecCat + "\" \"" + input.string() + "\" -fill 0xFF " +
                                base + " " + std::to_string(kTop) + " -offset -" + base + " -o \"" +
                                output.string() + "\" -binary";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream in(output, std::ios::binary);
    const std::vector<unsigned char> expected((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    ASSERT_EQ(static_cast<std::int64_t>(expected.size()), kTop - image.baseAddress);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(image.memory[i], expected[i]) << "address " << std::hex << image.baseAddress + i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    GeneratedFirmware, SrecCatCrossCheckTest,
    ::testing::Values(CrossCase{"builtin", ft::BuiltInFirmwareOptions()},
                      CrossCase{"mero_pages", Options(ft::Family::Mero, 0, 40, true, 7)},
                      CrossCase{"selk_lines_lf", Options(ft::Family::Selk, 3000, 0, false, 99)},
                      CrossCase{"tova_lines", Options(ft::Family::Tova, 1200, 0, true, 3)}),
    [](const ::testing::TestParamInfo<CrossCase>& param) { return std::string(param.param.name); });

}  // namespace

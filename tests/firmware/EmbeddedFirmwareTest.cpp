/*
 * Tests the firmware built into the program. The header must be the configured name padded with
 * spaces to its fixed length. The body must load through FirmwareLoader with no messages, leave
 * its source unchanged, and pass FirmwareImage validation at the line limit of the unit that the
 * header names. The demo tests run only when the built-in firmware is the demo. They pin its exact
 * size and line endings, require it to equal the generator's output, and check where its ID code
 * bytes and data pages lie.
 */
#include "EmbeddedFirmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "FirmwareGenerator.h"
#include "FirmwareImage.h"
#include "FirmwareLoader.h"
#include "MessageSink.h"
#include "UnitType.h"

namespace {

class RecordingSink : public MessageSink {
public:
    // Keeps every message so a test can require that loading reported none.
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

TEST(EmbeddedFirmwareTest, HeaderIsPaddedAndNamesTheFirmware) {
    const std::string header(EmbeddedFirmwareHeader(), kEmbeddedHeaderLength);
    const std::string name = VANDREL_FIRMWARE_HEADER;
    // The name must come first, padded with spaces to kEmbeddedHeaderLength.
    EXPECT_EQ(header, name + std::string(kEmbeddedHeaderLength - name.size(), ' '));
}

TEST(EmbeddedFirmwareTest, LoadsValidatesAndStaysUnchanged) {
    const std::string before = EmbeddedFirmwareBody();
    RecordingSink sink;
    FirmwareLoader loader(&sink);
    char* text = loader.LoadEmbedded(EmbeddedFirmwareBody());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(static_cast<std::size_t>(loader.size), before.size());
    // Loading must not change the embedded body.
    EXPECT_EQ(before, EmbeddedFirmwareBody());

    // The update's own check: the build refuses a firmware that would not pass it.
    FirmwareImage image(text, loader.size, 256);
    // The unit is taken from the first 99 characters of the header, as from a file name.
    const UnitType unit = UnitTypeFromName(std::string(EmbeddedFirmwareHeader(), 99));
    EXPECT_EQ(image.Validate(FirmwareImage::LineLimitFor(unit)), 0);
    EXPECT_GT(image.dataRecordCount, 0);
    loader.FreeText(text);
}

class DemoFirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The demo layout below is pinned only when the demo is the built-in firmware.
        if (!VANDREL_DEMO_FIRMWARE) {
            GTEST_SKIP() << "another firmware is built in";
        }
        text = loader.LoadEmbedded(EmbeddedFirmwareBody());
        ASSERT_NE(text, nullptr);
    }
    void TearDown() override { loader.FreeText(text); }

    FirmwareLoader loader;
    char* text = nullptr;
};

TEST_F(DemoFirmwareTest, LayoutOfTheBuiltInMeroFirmware) {
    // A demo must never pass for a genuine release: its version word says what it is.
    const std::string header(EmbeddedFirmwareHeader(), kEmbeddedHeaderLength);
    EXPECT_EQ(header.substr(0, 17), "Zevrin MERO DEMO ");
    EXPECT_EQ(UnitTypeFromName(std::string(EmbeddedFirmwareHeader(), 99)), MERO);

    const std::string plain(text, static_cast<std::size_t>(loader.size));
    // Each of the 17452 lines ends in CR LF, the last one included.
    EXPECT_EQ(plain.size(), 802662u);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 17452);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\r'), 17452);
    EXPECT_EQ(plain.substr(plain.size() - 2), "\r\n");
    EXPECT_EQ(plain, firmware_tools::GenerateFirmware(firmware_tools::BuiltInFirmwareOptions()));

    FirmwareImage image(text, loader.size, 256);
    ASSERT_EQ(image.Validate(), 0);
    EXPECT_EQ(image.lineCount, 17452);
}

TEST_F(DemoFirmwareTest, IdCodeBytesAtTheirAddresses) {
    FirmwareImage image(text, loader.size, 256);
    ASSERT_EQ(image.Validate(), 0);
    // Parses every record so that baseAddress is known before bytes are looked up.
    while (image.ParseNextRecord() == 0) {
    }
    EXPECT_EQ(image.baseAddress, 0xFB0000);
    const int id[] = {0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4};
    const int at[] = {0xFFFFDF, 0xFFFFE3, 0xFFFFEB, 0xFFFFEF, 0xFFFFF3, 0xFFFFF7, 0xFFFFFB};
    for (int i = 0; i < 7; ++i) {
        // ByteAt takes an offset from the base: 0xFFFFDF - 0xFB0000 = 0x4FFDF.
        EXPECT_EQ(image.ByteAt(at[i] - image.baseAddress), id[i]) << std::hex << at[i];
    }
    int address = 0;
    int lastWithData = 0;
    int blank = 0;
    // Walks pages until GetPage returns null, noting the last page with data and counting empty
    // ones.
    for (int i = 0; const unsigned char* page = image.GetPage(i, address); ++i) {
        if (image.PageHasData(page)) {
            lastWithData = address;
        } else {
            ++blank;
        }
    }
    EXPECT_EQ(lastWithData, 0xFFFF00);
    EXPECT_GT(blank, 0);  // the gaps
}

}  // namespace

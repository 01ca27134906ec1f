// The file that a read of the flash writes: its S-record text and how it gets its name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FirmwareCipher.h"
#include "FirmwareImage.h"
#include "FlashFile.h"
#include "ScratchDir.h"

namespace fs = std::filesystem;

namespace {

// Opens in binary mode so that the "\r\n" line ends reach the comparison unchanged; a file that
// cannot be opened yields an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class FlashFileTest : public ::testing::Test {
protected:
    // Lists the scratch directory by file name so that a test can see whether a temporary file was
    // left behind. The iteration order is unspecified, so callers compare only emptiness, a count
    // or a single name.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    ScratchDir directory{"vandrel-flashfile"};
};

TEST(FlashSRecordsTest, UpdateReadsBackTheSameFlash) {
    constexpr std::uint32_t kBase = 0xF00000;
    std::vector<std::uint8_t> flash(0x1000, 0xFF);
    // Data at the very start, one byte alone in a blank stretch, a page whose data hold
    // 0xFF bytes, and the last byte.
    for (int i = 0; i < 40; ++i) {
        flash[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
    }
    // The lone 0x00 in an otherwise blank stretch must get a record of its own.
    flash[0x345] = 0x00;
    for (int i = 0x800; i < 0x900; ++i) {
        // Every third byte of this page is 0xFF, so a record cannot be dropped just because its
        // data hold 0xFF bytes.
        flash[static_cast<std::size_t>(i)] = i % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(i);
    }
    flash.back() = 0x5A;

    std::string text = FlashSRecords("read of VER.1.48 on 2026-12-13", kBase, flash);
    EXPECT_EQ(text.rfind("S0", 0), 0u);
    EXPECT_NE(text.find("S804000000FB\r\n"), std::string::npos);
    // Blank stretches are left out: 2 records at the start, 1 lone byte, 8 in the page,
    // 1 at the end, plus header and end record.
    std::size_t lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    // The counts fit records of up to 32 data bytes: the first 40 bytes make 32 + 8, and the
    // 256-byte page makes 8 × 32.
    EXPECT_EQ(lines, 2u + 1u + 8u + 1u + 2u);

    FirmwareImage image(text.data(), static_cast<std::int32_t>(text.size()), 256);
    ASSERT_EQ(image.Validate(FirmwareImage::kNoLineLimit), 0);
    // Parses until a nonzero result, which leaves the whole text in the image.
    while (image.ParseNextRecord() == 0) {
    }
    ASSERT_EQ(image.baseAddress, static_cast<std::int32_t>(kBase));
    for (std::size_t i = 0; i < flash.size(); ++i) {
        // Offsets that no record covers must read back as 0xFF for this loop to pass.
        ASSERT_EQ(image.ByteAt(i), flash[i]) << "offset " << i;
    }
}

TEST(FlashSRecordsTest, HeaderNamesTheBootLoaderAndBlankFlashGivesNoData) {
    const std::string text =
        FlashSRecords("VER.1.48", 0xF00000, std::vector<std::uint8_t>(512, 0xFF));
    // "VER.1.48" in hex in the S0 record, then only the end record.
    EXPECT_EQ(text.substr(0, 24), "S00B00005645522E312E3438");
    EXPECT_EQ(text.substr(text.find('\n') + 1), "S804000000FB\r\n");
}

TEST(FlashFileNameTest, MocInAnyLetterCaseIsEnciphered) {
    EXPECT_TRUE(IsEncipheredName("a/b.moc"));
    EXPECT_TRUE(IsEncipheredName("B.MOC"));
    EXPECT_FALSE(IsEncipheredName("b.mot"));
    // A bare "moc" with no dot is not a file extension.
    EXPECT_FALSE(IsEncipheredName("moc"));
    // Only the last extension counts.
    EXPECT_FALSE(IsEncipheredName("b.moc.txt"));
}

TEST_F(FlashFileTest, PartialFileNeverHasTheFinalName) {
    const fs::path target = directory / "saved.mot";
    FirmwareFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(target.string(), false, error)) << error;
    // Before Commit only the temporary file exists, so a run that breaks off leaves no partial
    // file under the target name.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(writer.TemporaryPath()));
    // The temporary file lies beside the target, in the same folder.
    EXPECT_EQ(fs::path(writer.TemporaryPath()).parent_path(), directory.Path());

    ASSERT_TRUE(writer.Commit("S804000000FB\r\n", error)) << error;
    EXPECT_EQ(ReadAll(target), "S804000000FB\r\n");
    // After Commit the temporary file is gone and only the final name is left.
    EXPECT_EQ(Names(), std::vector<std::string>{"saved.mot"});
}

TEST_F(FlashFileTest, DiscardAndDestructionLeaveNothing) {
    std::string error;
    {
        FirmwareFileWriter writer;
        ASSERT_TRUE(writer.Open((directory / "a.mot").string(), false, error)) << error;
        writer.Discard();
        EXPECT_TRUE(Names().empty());
        // Once discarded, the writer has nothing left to commit.
        EXPECT_FALSE(writer.Commit("S804000000FB\r\n", error));
    }
    {
        FirmwareFileWriter writer;
        // The writer is destroyed without Commit or Discard; its temporary file must still go.
        ASSERT_TRUE(writer.Open((directory / "b.mot").string(), false, error)) << error;
    }
    EXPECT_TRUE(Names().empty());
}

TEST_F(FlashFileTest, ExistingFileIsKeptUnlessForced) {
    const fs::path target = directory / "saved.mot";
    std::ofstream(target) << "old";
    std::string error;
    {
        FirmwareFileWriter writer;
        // Without force, an existing target is refused at Open, before any read could start.
        EXPECT_FALSE(writer.Open(target.string(), false, error));
        EXPECT_NE(error.find("--force"), std::string::npos) << error;
        EXPECT_EQ(ReadAll(target), "old");
        // The refused Open creates no temporary file.
        EXPECT_EQ(Names().size(), 1u);
    }
    FirmwareFileWriter writer;
    ASSERT_TRUE(writer.Open(target.string(), true, error)) << error;
    // With force, the old content stays in place until Commit replaces it.
    EXPECT_EQ(ReadAll(target), "old");
    ASSERT_TRUE(writer.Commit("S804000000FB\r\n", error)) << error;
    EXPECT_EQ(ReadAll(target), "S804000000FB\r\n");
    EXPECT_EQ(Names().size(), 1u);
}

TEST_F(FlashFileTest, FileThatAppearsDuringTheReadIsNotReplaced) {
    const fs::path target = directory / "saved.mot";
    FirmwareFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(target.string(), false, error)) << error;
    std::ofstream(target) << "someone else's";
    // Commit checks again for the target, so a file created after Open makes it fail even though
    // Open succeeded.
    EXPECT_FALSE(writer.Commit("S804000000FB\r\n", error));
    EXPECT_EQ(ReadAll(target), "someone else's");
    // The failed Commit also removes its temporary file.
    EXPECT_EQ(Names(), std::vector<std::string>{"saved.mot"});
}

TEST_F(FlashFileTest, FolderThatCannotTakeTheFileFailsAtOpen) {
    std::string error;
    FirmwareFileWriter writer;
    EXPECT_FALSE(writer.Open((directory / "missing" / "saved.mot").string(), false, error));
    EXPECT_FALSE(error.empty());
    // An existing folder is refused as a target even with force.
    EXPECT_FALSE(writer.Open(directory.string(), true, error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

TEST_F(FlashFileTest, MocTargetIsEncipheredAndDeciphersToThePlainText) {
    const std::string plain =
        FlashSRecords("VER.1.48", 0xFFFF00, std::vector<std::uint8_t>(256, 0x12));
    FirmwareFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open((directory / "saved.MOC").string(), false, error)) << error;
    ASSERT_TRUE(writer.Commit(plain, error)) << error;
    std::string stored = ReadAll(directory / "saved.MOC");
    // Enciphering keeps the length.
    ASSERT_EQ(stored.size(), plain.size());
    EXPECT_NE(stored, plain);
    // Deciphers in place, over the buffer's full length.
    firmware_cipher::decodeText(stored.data(), static_cast<std::int32_t>(stored.size()));
    EXPECT_EQ(stored, plain);
}

}  // namespace
